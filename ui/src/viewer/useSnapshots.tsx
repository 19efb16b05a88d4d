// The snapshot state the viewer and the full window share: notice, queue size, flash, the one
// snapshot action over the shared flow, and the overlays that show them.
import { useEffect, useMemo, useRef, useState } from "react";
import { safeStorage } from "../app/settings";
import { FlashQueue, queueText, readSnapshotSettings, snapshotQueue, takeSnapshot, type SnapshotFlowDeps, type SnapshotNotice } from "./snapshots";

export type SnapshotHooks = Pick<SnapshotFlowDeps, "save" | "saved" | "status">;

export function useSnapshots(hooks: SnapshotHooks) {
  const [notice, setNotice] = useState<SnapshotNotice | null>(null);
  const [queueSize, setQueueSize] = useState(snapshotQueue.size);
  const [flashOn, setFlashOn] = useState(false);
  const flash = useMemo(() => new FlashQueue(setFlashOn), []);
  const latest = useRef(hooks);
  latest.current = hooks;
  useEffect(() => {
    const stop = snapshotQueue.subscribe(setQueueSize);
    return () => void stop();
  }, []);
  useEffect(() => {
    flash.start();
    return () => flash.stop();
  }, [flash]);
  /** Snapshot settings are read at the moment of the snapshot: the preferences may have changed them. */
  const take = (video: HTMLVideoElement | null, id: number, fps: number, prepare?: () => void) =>
    takeSnapshot(video, { id, fps, settings: readSnapshotSettings(safeStorage()) }, {
      queue: snapshotQueue,
      save: (args) => latest.current.save(args),
      saved: () => latest.current.saved(),
      status: latest.current.status && ((text) => latest.current.status?.(text)),
      notice: setNotice,
      flash: () => flash.add(),
    }, prepare);
  return { notice, setNotice, queueSize, flashOn, take };
}

/** The queue line and the notice with its close button. */
export function SnapshotOverlays(p: { queueSize: number; notice: SnapshotNotice | null; onClose: () => void }) {
  return (
    <>
      {p.queueSize > 0 && <div className="video-snapshot-queue" role="status">{queueText(p.queueSize)}</div>}
      {p.notice && (
        <div className={`video-snapshot-notice${p.notice.error ? " is-error" : ""}`} role={p.notice.error ? "alert" : "status"}>
          <span>{p.notice.text}</span>
          <button type="button" aria-label="Standbildmeldung schließen" onClick={p.onClose}>×</button>
        </div>
      )}
    </>
  );
}
