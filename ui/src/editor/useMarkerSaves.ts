// The cut editor's marker saves: the markers read at the start are the saved ones; every change
// is written 250 ms after the last one, and whatever waits is written before an export and on closing.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../api/client";
import { markerSaves } from "./mediaHelpers";
import type { Marker } from "./timeline";

export const markerSaveDelayMs = 250;

/** `fail` gets the German text and whether the editor is closing (then only a notice can show it). */
export function useMarkerSaves(asset: { id: number; path: string }, markers: Marker[], fail: (text: string, closing: boolean) => void) {
  const [catalogPath, setCatalogPath] = useState<string | null>(null);
  const saved = useRef<string | null>(null);
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; markers: Marker[] } | null>(null);
  const flush = (closing = false) => {
    const waiting = pending.current;
    if (!waiting || catalogPath === null) return Promise.resolve();
    clearTimeout(waiting.timer);
    pending.current = null;
    saved.current = JSON.stringify(waiting.markers);
    return markerSaves.save(asset.id, catalogPath, asset.path, waiting.markers).catch((e) =>
      fail(`Marker konnten nicht gespeichert werden: ${errorText(e)}`, closing),
    );
  };
  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => {
    if (catalogPath === null || saved.current === null) return;
    if (JSON.stringify(markers) === saved.current && !pending.current) return;
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = { markers, timer: setTimeout(() => void flushRef.current(), markerSaveDelayMs) };
  }, [markers, catalogPath]);
  useEffect(() => () => void flushRef.current(true), []);
  return {
    /** The markers as loaded, and the catalogue they belong to (none: they are not saved). */
    loaded: (markers: Marker[], path: string | null) => {
      saved.current = JSON.stringify(markers);
      setCatalogPath(path);
    },
    flush: () => flushRef.current(),
  };
}
