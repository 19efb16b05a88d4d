// The cut editor's export run: the chosen regions go to the core as one job, its progress events
// count the files written, and the editor stays locked until the job and the list reload end.
import { useRef, useState } from "react";
import { errorText, type Client } from "../api/client";
import type { VideoQuality } from "../app/preferences";
import { newRequestId } from "../shell/core";
import { exportOutcome, reloadFailedText, type ExportRegion } from "./timeline";

type Listen = <T>(event: string, cb: (e: { payload: T }) => void) => Promise<() => void>;

export interface RegionExportDeps {
  api: Client;
  listen: Listen;
  assetId: number;
  video: boolean;
  /** Stops playback and the listening preview before the run. */
  beforeRun: () => void;
  /** Writes pending marker saves first, so the outputs match what is stored. */
  flushSaves: () => Promise<unknown>;
  onBusy: (busy: boolean) => void;
  onExported: () => Promise<void>;
  notice: (text: string) => void;
  setError: (text: string | null) => void;
}

export interface ExportChoice {
  reencode: boolean;
  quality: VideoQuality;
  /** The FFmpeg template of the quality, when the video is coded again. */
  template: string | null;
}

export function useRegionExport(d: RegionExportDeps) {
  const [exporting, setExporting] = useState(false);
  const exportingRef = useRef(false);
  const [progress, setProgress] = useState({ completed: 0, total: 0 });

  const run = async (list: ExportRegion[], choice: () => ExportChoice) => {
    const jobId = newRequestId();
    d.beforeRun();
    exportingRef.current = true;
    setExporting(true);
    d.onBusy(true);
    d.setError(null);
    setProgress({ completed: 0, total: list.length });
    const stop = await d.listen<{ job_id: string; completed: number; total: number }>(
      d.video ? "video-region-export-progress" : "audio-region-export-progress",
      ({ payload }) => payload?.job_id === jobId && setProgress({ completed: payload.completed, total: payload.total }),
    );
    try {
      await d.flushSaves();
      const c = choice();
      const reply = d.video
        ? await d.api.exportVideoRegions(d.assetId, list, jobId, c.reencode, c.quality, c.template)
        : await d.api.exportAudioRegions(d.assetId, list, jobId, c.reencode);
      const n = reply.outputs?.length ?? 0;
      setProgress({ completed: n, total: list.length });
      const outcome = exportOutcome(d.video, n, list.length, reply.error);
      if (outcome.notice) d.notice(outcome.notice);
      try {
        await d.onExported();
        d.setError(outcome.message || null);
      } catch (err) {
        d.setError(reloadFailedText(outcome.message, errorText(err)));
      }
    } catch (err) {
      d.setError(errorText(err));
    } finally {
      stop();
      exportingRef.current = false;
      setExporting(false);
      d.onBusy(false);
    }
  };

  return { exporting, exportingRef, progress, run };
}
