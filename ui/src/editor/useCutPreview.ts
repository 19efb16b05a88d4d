// What the cut editor asks the core while the view or the chosen regions change: the cut plan of
// a video (180 ms after the last change), the filmstrip of the visible span, and the detail waveform
// when zoomed in beyond 32 times.
import { useEffect, useMemo, useState } from "react";
import { errorText, type Client } from "../api/client";
import { SequentialLoader } from "./mediaHelpers";
import { filmstripTimes, type ExportRegion, type TimelineView } from "./timeline";

export interface CutPreviewInput {
  assetId: number;
  video: boolean;
  /** The waveform has loaded: nothing is asked before. */
  waveLoaded: boolean;
  keyframesKnown: boolean;
  exportList: ExportRegion[];
  reencode: boolean;
  view: TimelineView;
  duration: number;
  /** The visible length in seconds. */
  visible: number;
}

export function useCutPreview(api: Client, o: CutPreviewInput) {
  const [plan, setPlan] = useState<ExportRegion[] | null>(null);
  const [planError, setPlanError] = useState<string | null>(null);
  const [filmstrip, setFilmstrip] = useState<string[]>([]);
  const [detail, setDetail] = useState<{ start: number; end: number; peaks: number[] } | null>(null);
  const filmLoader = useMemo(() => new SequentialLoader(), []);
  const { assetId, video, waveLoaded, duration, visible, view } = o;

  const planKey = JSON.stringify([o.exportList, o.reencode, waveLoaded, o.keyframesKnown]);
  useEffect(() => {
    if (!video || !waveLoaded || (!o.reencode && !o.keyframesKnown)) return;
    setPlan(null);
    setPlanError(null);
    if (o.exportList.length === 0) return;
    let live = true;
    const t = setTimeout(() => {
      api.videoCutPlan(assetId, o.exportList, o.reencode).then(
        (r) => live && setPlan(r),
        (e) => live && setPlanError(errorText(e)),
      );
    }, 180);
    return () => {
      live = false;
      clearTimeout(t);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [planKey]);

  const viewKey = `${view.zoom}|${view.offset}`;
  useEffect(() => {
    if (!video || !waveLoaded) return;
    filmLoader.cancel();
    setFilmstrip([]);
    const t = setTimeout(() => {
      const times = filmstripTimes(view.offset, Math.min(duration, view.offset + visible));
      const pics: string[] = [];
      void filmLoader.load(
        times,
        (t0) => api.videoFilmstrip(assetId, t0, t0 + 0.001, [t0]),
        (urls, i) => {
          pics[i] = (Array.isArray(urls) ? urls[0] : null) ?? "";
          setFilmstrip([...pics]);
        },
      );
    }, 250);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [viewKey, waveLoaded]);

  useEffect(() => {
    if (!waveLoaded || view.zoom <= 32) return setDetail(null);
    let live = true;
    const s = view.offset;
    const e = Math.min(duration, s + duration / view.zoom);
    const t = setTimeout(() => {
      // Without the detail the whole file's waveform is drawn, only coarser.
      api.audioWaveform(assetId, { start: s, end: e }).then((r) => live && setDetail({ start: s, end: e, peaks: r?.peaks ?? [] }), () => {});
    }, 120);
    return () => {
      live = false;
      clearTimeout(t);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [viewKey, waveLoaded]);

  useEffect(() => () => filmLoader.cancel(), [filmLoader]);
  return { plan, planError, filmstrip, detail };
}
