// The trim and cut editor in place of the viewer's stage: a timeline of markers and regions over
// the waveform (with a filmstrip for videos), undo, "Mithören", and the export of chosen regions.
import { countOf, countText } from "../app/format";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { api as coreApi, errorText, type Client } from "../api/client";
import { readVideoTemplates, type VideoQuality } from "../app/preferences";
import { safeStorage } from "../app/settings";
import { listen as coreListen, newRequestId } from "../shell/core";
import type { GridAsset } from "../app/grid";
import { ListPlayerControls } from "../player/PlayerControls";
import type { ListPlayer } from "../player/listPlayer";
import { FrameStepper, useFrameStepKeys } from "../widgets/frameStepper";
import {
  PlayerBinding, PositionReader, PreviewPlayer, SeekSettler, WaveformLoader, capturePlayback, markerSaves, restorePlayback,
  waveformLoadingText, type PlaybackState, type VideoEditInfo, type Waveform,
} from "./mediaHelpers";
import {
  addMarker, clampIntoRegion, cleanMarkers, exportRegions, filmstripTimes, firstRegionId, gestureLabel, keepInView, markerDragPosition,
  maxVideoRegions, moveMarker, moveMarkerToKeyFrame, ms, regionGuard, parseFieldText, playedRegion, pressRegionAt, regionsOf, removeAllMarkers,
  removeChosenMarker, secondsText, snapAllMarkers, snapNoteText, snapToCutPoints, toggleRegion, videoFieldText, videoTimeText,
  zoomView, type EditState, type Marker, type MarkerDrag, type TimeMode, type TimelineView,
} from "./timeline";
import { EditHistory } from "./editHistory";
import { editorKeyAction } from "./editorKeys";
import { useCutPreview } from "./useCutPreview";
import { useMarkerSaves } from "./useMarkerSaves";
import { useRegionExport } from "./useRegionExport";
import { TimelineGraph } from "./TimelineGraph";
import "./editor.css";
import { PauseIcon } from "../widgets/icons";
import { NumberField } from "../widgets/NumberField";
import { clockText } from "../widgets/clockText";

type Listen = <T>(event: string, cb: (e: { payload: T }) => void) => Promise<() => void>;

export interface TrimEditorProps {
  video: boolean;
  asset: GridAsset;
  sourceUrl: string;
  initial: PlaybackState;
  /** The list player when it holds this audio asset. */
  listPlayer?: ListPlayer | null;
  seekSeconds: number;
  mac: boolean;
  onCancel: (s: PlaybackState) => void;
  onExit: () => void;
  onExported: () => Promise<void>;
  onExportBusy: (busy: boolean) => void;
  onBeforePlay: () => void;
  onNotice: (text: string) => void;
  onSnapshot?: () => void;
  fullscreen?: boolean;
  onToggleFullscreen?: () => void;
  onHeaderInfo?: (text: string) => void;
  /** Stand-ins for the core and the audio graph in tests. */
  deps?: { client?: Client; listen?: Listen; audioContext?: () => AudioContext };
}

const snapCollisionNote =
  "Ohne Neucodierung würden mehrere Marker auf denselben Schnittpunkt fallen. Deshalb ist Neucodierung an; die gespeicherten Schnittpositionen bleiben erhalten.";
/** How often at least the playhead follows a playing element. */
const followTimerMs = 50;
const videoFailed = "Das Video kann nicht wiedergegeben werden. Gegebenenfalls zuerst in MP4 konvertieren.";
const audioFailed = "Die Audiodatei kann nicht wiedergegeben werden.";

export function TrimEditor(p: TrimEditorProps) {
  const api: Client = p.deps?.client ?? coreApi;
  const listen: Listen = p.deps?.listen ?? coreListen;
  const { asset, video } = p;
  const label = (l: string) => (video ? l.replace(/^Audio:/, "Video:") : l);
  const primary = p.mac ? "⌘" : "Strg+";

  const [facts, setFacts] = useState<VideoEditInfo | null>(null);
  const [waveform, setWaveform] = useState<Waveform | null>(null);
  const [edit, setEditState] = useState<EditState>({
    markers: [], currentId: firstRegionId, selected: [firstRegionId], selectedMarker: null, position: Math.max(0, p.initial.position),
    selectionOnly: false, view: { zoom: 1, offset: 0 }, reencode: false,
  });
  const editRef = useRef(edit);
  const setEdit = (e: EditState) => {
    editRef.current = e;
    setEditState(e);
  };
  const [playing, setPlaying] = useState(false);
  const [quality, setQuality] = useState<VideoQuality>("standard");
  const [timeMode, setTimeMode] = useState<TimeMode>("tc");
  const [keyframes, setKeyframes] = useState<number[] | null>(null);
  const [snapNote, setSnapNote] = useState<string | null>(null);
  const [listening, setListening] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [playerError, setPlayerError] = useState<string | null>(null);
  const [loader, setLoader] = useState({ loading: video, status: video ? waveformLoadingText : "" });
  const [markerText, setMarkerText] = useState<string | null>(null);
  const history = useMemo(() => new EditHistory<EditState>(), []);
  const remembered = useRef<EditState | null>(null);
  const closed = useRef(false);

  const videoEl = useRef<HTMLVideoElement>(null);
  const audioEl = useRef<HTMLAudioElement>(null);
  const restoredSource = useRef<string | null>(null);
  const svg = useRef<SVGSVGElement>(null);
  const binding = useMemo(() => new PlayerBinding(), []);
  const settler = useMemo(() => new SeekSettler(), []);
  const reader = useRef<PositionReader | null>(null);
  const external = !video && p.listPlayer ? p.listPlayer.elementFor(asset.id) : null;
  const media = (): HTMLMediaElement | null => (video ? videoEl.current : external ?? audioEl.current);

  const preview = useMemo(
    () =>
      new PreviewPlayer(
        (time) => api.audioPreviewSamples(asset.id, time),
        (e) => !closed.current && p.onNotice(`Mithören: ${e}`),
        p.deps?.audioContext,
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [asset.id],
  );
  const stepper = useMemo(
    () =>
      new FrameStepper({
        position: () => reader.current?.read() ?? videoEl.current?.currentTime ?? 0,
        lookup: (time, direction) => api.videoStepTime(asset.id, time, direction),
        apply: (t) => {
          const v = videoEl.current;
          if (!v) return;
          v.pause();
          settler.request(v, t);
          setEdit({ ...editRef.current, position: t });
          sample(t);
        },
        fail: (e) => setError(errorText(e)),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [asset.id],
  );

  const duration = waveform?.duration ?? facts?.duration ?? 0;
  const regions = useMemo(() => regionsOf(duration, edit.markers), [duration, edit.markers]);
  const visible = waveform ? duration / edit.view.zoom : 1;
  const waveLoaded = waveform !== null && !loader.loading;
  const exportList = exportRegions(regions, edit.selected);
  const { plan, planError, filmstrip, detail } = useCutPreview(api, {
    assetId: asset.id, video, waveLoaded, keyframesKnown: keyframes !== null, exportList, reencode: edit.reencode, view: edit.view, duration,
    visible,
  });
  const { chosen: selectedRegions, start, end, valid } = playedRegion(regions, edit, video && !edit.reencode, plan);
  const usablePlan = !video || (plan !== null && planError === null);
  
  const notice = (t: string) => p.onNotice(t);
  const sample = (t: number) => {
    if (!listening || (video && facts && !facts.has_audio)) return;
    const m = media();
    preview.request(t, m ? (m.muted ? 0 : m.volume) : 1);
  };

  // ---- undo ----

  const record = (l: string, before: EditState, after: EditState) => {
    if (history.record(label(l), before, after)) notice(label(l));
  };
  const seekTo = (t: number) => {
    const m = media();
    if (!m) return;
    if (video) settler.request(m, t);
    else m.currentTime = t;
  };
  const act = (l: string, fn: (e: EditState) => EditState) => {
    const before = editRef.current;
    const after = fn(before);
    setEdit(after);
    if (Math.abs(after.position - before.position) > 1e-5) seekTo(after.position);
    record(l, before, after);
  };
  const applyState = (s: EditState, pause: boolean) => {
    preview.stop();
    stepper.cancel();
    if (video) settler.reset();
    if (pause) media()?.pause();
    const m = media();
    setEdit(s);
    if (m && Math.abs(m.currentTime - s.position) > 1e-5) seekTo(s.position);
  };
  const undoStep = (back: boolean) => {
    const r = history.step(back);
    if ("state" in r) {
      applyState(r.state, true);
      if (video) setSnapNote(null);
    }
    notice(r.notice);
  };

  // ---- loading ----

  useEffect(() => {
    let live = true;
    const info = video ? api.videoEditInfo(asset.id) : null;
    const wave = video ? null : api.audioWaveform(asset.id);
    const marks = markerSaves.load(asset.id);
    if (info)
      info.then((f) => {
        if (!live) return;
        setFacts(f);
        const text = `${(asset.extension ?? "").toUpperCase()} · ${f.width} × ${f.height} · ${f.fps.toFixed(3).replace(".", ",")} fps · ${videoTimeText(f.duration, "tc", f, true)} · ${f.has_audio ? "mit Ton" : "ohne Ton"}`;
        p.onHeaderInfo?.(text);
        // The same failure ends the load below, which shows it.
      }, () => {});
    Promise.all([info ?? wave!, marks]).then(
      ([first, state]) => {
        if (!live) return;
        const d = Number(first?.duration);
        if (!(d > 0)) return setError("Die Datei hat keine lesbare Dauer.");
        const markers = cleanMarkers(d, state?.markers ?? []);
        saves.loaded(markers, state?.catalog_path ?? null);
        setWaveform((w) => (video ? { duration: d, peaks: w?.peaks ?? [] } : { duration: d, peaks: (first as Waveform).peaks ?? [] }));
        setEdit({ ...editRef.current, markers });
      },
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asset.id, video]);

  // The progressive waveform of a video, once its facts are known.
  useEffect(() => {
    if (!video || !facts) return;
    const l = new WaveformLoader(
      asset.id,
      (peaks, d) => setWaveform((w) => ({ duration: w?.duration ?? facts.duration ?? d, peaks })),
      setLoader,
      api,
      listen,
    );
    void l.start(facts);
    return () => l.stop();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asset.id, video, facts?.duration, facts?.has_audio]);

  // Key frames, once the waveform has loaded.
  useEffect(() => {
    if (!video || !waveLoaded || !facts) return;
    const requestId = newRequestId();
    let done = false;
    api.videoKeyframes(asset.id, requestId).then(
      (keys) => {
        done = true;
        if (closed.current) return;
        const sorted = (Array.isArray(keys) ? [...keys] : []).sort((a, b) => a - b);
        setKeyframes(sorted);
        const e = editRef.current;
        if (!e.reencode) {
          const snapped = snapAllMarkers(duration, e.markers, sorted);
          if (snapped) setEdit({ ...editRef.current, markers: snapped });
          else {
            setEdit({ ...editRef.current, reencode: true });
            setSnapNote(snapCollisionNote);
          }
        }
      },
      (err) => {
        done = true;
        if (closed.current) return;
        setEdit({ ...editRef.current, reencode: true });
        setSnapNote(errorText(err));
      },
    );
    return () => {
      // A cancel that fails leaves only work whose answer nobody waits for any more.
      if (!done) void api.cancelMediaAnalysis(requestId).catch(() => {});
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asset.id, video, waveLoaded, facts !== null]);

  // ---- marker saves ----

  const saves = useMarkerSaves(asset, edit.markers, (text, closing) => (closing ? notice(text) : setError(text)));
  const { exporting, exportingRef, progress, run } = useRegionExport({
    api, listen, assetId: asset.id, video, notice, setError,
    beforeRun: () => {
      media()?.pause();
      preview.stop();
    },
    flushSaves: () => saves.flush(),
    onBusy: p.onExportBusy,
    onExported: p.onExported,
  });
  useEffect(
    () => () => {
      closed.current = true;
      preview.dispose();
      stepper.cancel();
      reader.current?.dispose();
      binding.bind(null);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  // ---- playback ----

  const dragging = useRef<MarkerDrag | null>(null);
  const scrubbing = useRef(false);
  const enforceSelection = (m: HTMLMediaElement) => {
    if (!editRef.current.selectionOnly) return;
    const guard = regionGuard({
      held: scrubbing.current || dragging.current !== null || settler.target !== null, usablePlan: !video || usablePlan,
      seeking: m.seeking, ready: m.readyState >= 2, valid, time: m.currentTime, start, end,
    });
    if (guard === "pause") m.pause();
    else if (guard === "toStart") m.currentTime = start;
    else if (guard === "stopAtEnd") {
      m.pause();
      m.currentTime = end;
    }
  };
  const tick = useRef<() => void>(() => {});
  tick.current = () => {
    const m = media();
    if (!m) return;
    const pos = video && reader.current ? reader.current.read() : m.currentTime;
    const isPlaying = !m.paused && !m.ended;
    if (isPlaying !== playing) setPlaying(isPlaying);
    if (exportingRef.current && isPlaying) m.pause();
    enforceSelection(m);
    const e = editRef.current;
    if (isPlaying && Number.isFinite(pos) && Math.abs(pos - e.position) > 1e-4) {
      let view = e.view;
      const w = duration / view.zoom;
      if (pos < view.offset || pos > view.offset + w) view = { ...view, offset: Math.min(duration - w, Math.max(0, pos - w / 2)) };
      setEdit({ ...e, position: pos, view });
    }
  };
  // The playhead and the play state follow the element on every animation frame, and by a timer
  // where frames stay away: a busy web view runs them seldom while its video plays on.
  useEffect(() => {
    let handle = 0;
    let last = 0;
    const run = () => {
      last = performance.now();
      tick.current();
    };
    const frame = () => {
      run();
      handle = requestAnimationFrame(frame);
    };
    handle = requestAnimationFrame(frame);
    const timer = setInterval(() => performance.now() - last >= followTimerMs && run(), followTimerMs);
    return () => {
      cancelAnimationFrame(handle);
      clearInterval(timer);
    };
  }, []);

  const play = async () => {
    preview.stop();
    stepper.cancel();
    const m = media();
    if (!m) return;
    const e = editRef.current;
    if (e.selectionOnly && !valid) return;
    p.onBeforePlay();
    if (video && e.selectionOnly && !usablePlan) return;
    if (e.selectionOnly) {
      const t = clampIntoRegion(e.position, start, end, true);
      if (t !== e.position) {
        setEdit({ ...e, position: t });
        m.currentTime = t;
      }
    }
    try {
      await m.play();
    } catch (err) {
      setError(errorText(err));
    }
  };
  const togglePlay = () => {
    const m = media();
    if (!m) return;
    if (m.paused || m.ended) void play();
    else m.pause();
  };
  const seekBy = (delta: number) => {
    const e = editRef.current;
    const t = Math.min(duration, Math.max(0, e.position + delta));
    setEdit({ ...e, position: t, selectionOnly: false, view: follow(e.view, t) });
    seekTo(t);
  };
  const follow = (view: TimelineView, t: number) => keepInView(duration, view, t);
  const stepAudio = (direction: 1 | -1) => {
    const m = media();
    const e = editRef.current;
    const t = ms(Math.min(duration, Math.max(0, e.position + direction * 0.1)));
    m?.pause();
    setEdit({ ...e, position: t, view: follow(e.view, t) });
    seekTo(t);
    if (listening && t < duration) sample(t);
  };

  // ---- markers ----

  const setMarker = () => {
    if (!waveform || exportingRef.current) return;
    const r = addMarker(duration, editRef.current, { video, keyframes, newId: newRequestId });
    if ("notice" in r) return notice(r.notice);
    act("Audio: Marker gesetzt", () => r.state);
  };
  const removeMarker = () => {
    if (!editRef.current.selectedMarker) return;
    act("Audio: Marker entfernt", (st) => removeChosenMarker(duration, st) ?? st);
  };
  const removeAll = () => {
    endGesture();
    act("Audio: Alle Marker entfernt", removeAllMarkers);
  };
  const moveTo = (markers: Marker[], id: string, t: number, reencode: boolean) =>
    video && !reencode && keyframes ? moveMarkerToKeyFrame(duration, markers, id, t, keyframes) : moveMarker(duration, markers, id, t);

  const toggleReencode = () => {
    const e = editRef.current;
    if (!video) return setEdit({ ...e, reencode: !e.reencode });
    if (!e.reencode) {
      setSnapNote(null);
      return act("Video: Neucodierung eingeschaltet", (s) => ({ ...s, reencode: true }));
    }
    if (!waveform || keyframes === null) return setSnapNote("Schnittpunkte werden noch ermittelt. Bitte kurz warten.");
    const snapped = snapToCutPoints(duration, e, keyframes);
    act("Video: Marker an Schnittpunkten eingerastet", () => snapped.state);
    setSnapNote(snapNoteText(snapped.merged, primary));
  };

  const clickRegion = (id: string) => act("Audio: Bereichsauswahl geändert", (st) => toggleRegion(regions, st, id));

  const zoom = (factor: number) => act("Audio: Timeline-Zoom", (s) => ({ ...s, view: zoomView(duration, s.view, s.position, factor) }));
  const zoomAll = () => act("Audio: Timeline gesamt", (s) => ({ ...s, view: { zoom: 1, offset: 0 } }));

  // ---- pointer gestures ----

  const timeAt = (clientX: number) => {
    const box = svg.current!.getBoundingClientRect();
    const e = editRef.current;
    return ms(Math.min(duration, Math.max(0, e.view.offset + ((clientX - box.left) / box.width) * (duration / e.view.zoom))));
  };
  const scrub = (t: number) => {
    const m = videoEl.current;
    m?.pause();
    setEdit({ ...editRef.current, position: t, selectionOnly: false });
    if (m) settler.request(m, t);
    sample(t);
  };
  const pressTimeline = (ev: ReactPointerEvent<SVGSVGElement>) => {
    if (ev.button !== 0 || exportingRef.current || !waveform) return;
    svg.current?.focus();
    remembered.current = editRef.current;
    svg.current?.setPointerCapture?.(ev.pointerId);
    const t = timeAt(ev.clientX);
    if (video) {
      scrubbing.current = true;
      setEdit({ ...editRef.current, selectedMarker: null });
      return scrub(t);
    }
    setEdit(pressRegionAt(regions, editRef.current, t));
    seekTo(t);
  };
  const pressMarker = (ev: ReactPointerEvent, m: Marker) => {
    if (ev.button !== 0 || exportingRef.current) return;
    ev.stopPropagation();
    svg.current?.focus();
    remembered.current = editRef.current;
    svg.current?.setPointerCapture?.(ev.pointerId);
    const box = svg.current!.getBoundingClientRect();
    dragging.current = {
      markerId: m.id, pointerId: ev.pointerId, pressedAt: performance.now(), anchorX: ev.clientX, markerTime: m.time,
      secondsPerPixel: duration / editRef.current.view.zoom / box.width,
    };
    setEdit({ ...editRef.current, selectedMarker: m.id });
  };
  const move = (ev: ReactPointerEvent) => {
    const d = dragging.current;
    if (d) {
      const t = markerDragPosition(d, ev.pointerId, ev.clientX, performance.now());
      if (t === null) return;
      const e = editRef.current;
      const markers = moveTo(e.markers, d.markerId, t, e.reencode);
      setEdit({ ...e, markers });
      if (video) {
        const mt = markers.find((m) => m.id === d.markerId)?.time;
        if (mt !== undefined) scrub(mt);
      }
      return;
    }
    if (scrubbing.current && video && ev.buttons & 1) scrub(timeAt(ev.clientX));
  };
  const endGesture = () => {
    const before = remembered.current;
    const wasDrag = dragging.current !== null;
    dragging.current = null;
    scrubbing.current = false;
    remembered.current = null;
    if (!before) return;
    const after = editRef.current;
    record(gestureLabel(before, after, wasDrag), before, after);
  };

  // ---- export ----

  const canExport = valid && !exporting && (!video || (plan !== null && planError === null && regions.length <= maxVideoRegions));
  const runExport = () => {
    if (!canExport) return;
    void run(exportRegions(regions, editRef.current.selected), () => {
      const reencode = editRef.current.reencode;
      return { reencode, quality, template: video && reencode ? readVideoTemplates(safeStorage())[quality] : null };
    });
  };

  const cancel = () => {
    preview.stop();
    p.onCancel(capturePlayback(media(), { position: editRef.current.position, playing: false }));
  };

  // ---- keyboard ----

  const keyRef = useRef<(e: KeyboardEvent) => void>(() => {});
  keyRef.current = (ev: KeyboardEvent) => {
    if (exportingRef.current || ev.defaultPrevented) return;
    const t = ev.target as HTMLElement | null;
    const typing = !!t && ((t.tagName === "INPUT" && (t as HTMLInputElement).type !== "range") || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable);
    const a = editorKeyAction(ev, { mac: p.mac, video, typing, markerChosen: editRef.current.selectedMarker !== null });
    if (!a) return;
    ev.preventDefault();
    ev.stopImmediatePropagation();
    switch (a.kind) {
      case "escape":
        preview.stop();
        stepper.cancel();
        if (video && p.fullscreen) return p.onToggleFullscreen?.();
        return p.onExit();
      case "snapshot":
        return p.onSnapshot?.();
      case "fullscreen":
        return p.onToggleFullscreen?.();
      case "seek":
        return seekBy(a.direction * p.seekSeconds);
      case "undo":
        return undoStep(a.back);
      case "zoom":
        return zoom(a.factor);
      case "zoomAll":
        return zoomAll();
      case "removeAll":
        return removeAll();
      case "step":
        if (video) {
          videoEl.current?.pause();
          return stepper.request(a.direction);
        }
        return stepAudio(a.direction);
      case "marker":
        return setMarker();
      case "removeMarker":
        return removeMarker();
      case "play":
        preview.stop();
        stepper.cancel();
        return togglePlay();
      default:
        return;
    }
  };
  useFrameStepKeys(keyRef, stepper);

  // The viewer's state, taken over once the metadata is there; a play the user started before
  // (Space or ▶ while the element still loads) goes on from there instead of being paused.
  const startOf = (el: HTMLMediaElement): PlaybackState => ({ ...p.initial, playing: p.initial.playing || !el.paused });

  // The editor's own media element; the position reader follows the video.
  useLayoutEffect(() => {
    const el = video ? videoEl.current : external ? null : audioEl.current;
    binding.bind(el);
    if (video && videoEl.current) {
      reader.current?.dispose();
      reader.current = new PositionReader(videoEl.current);
    }
    if (external) {
      const t = p.initial.position;
      if (Number.isFinite(t)) setEdit({ ...editRef.current, position: t });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [video, external]);

  // A seek from outside (native controls, the shared controls) moves the playhead too.
  useEffect(() => {
    const m = media();
    if (!m) return;
    const seeked = () => {
      if (video) settler.settle(m);
      if (settler.target !== null || scrubbing.current || dragging.current) return;
      const t = m.currentTime;
      const e = editRef.current;
      if (Number.isFinite(t) && Math.abs(t - e.position) > 1e-4) setEdit({ ...e, position: t, view: follow(e.view, t) });
    };
    m.addEventListener("seeked", seeked);
    return () => m.removeEventListener("seeked", seeked);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [video, external, waveform !== null]);

  // ---- drawing ----

  const fmt = (t: number) => (video ? videoTimeText(t, timeMode, facts) : clockText(t));
  const lengthText = (d: number) => (video ? videoTimeText(d, timeMode, facts, true) : secondsText(d));
  const shownRegions = video ? regions.slice(0, maxVideoRegions) : regions;
  const selectedMarkerIndex = edit.markers.findIndex((m) => m.id === edit.selectedMarker);
  const selectedMarker = selectedMarkerIndex >= 0 ? edit.markers[selectedMarkerIndex] : null;
  const markerLimit = video && edit.markers.length >= maxVideoRegions - 1;
  const setDisabled = exporting || (video && ((!edit.reencode && keyframes === null) || markerLimit));
  const shortSelection = !video && selectedRegions.length > 0 && selectedRegions.reduce((a, r) => a + r.end - r.start, 0) < 0.05;

  return (
    <section className={`audio-trim${video ? " video-trim" : ""}`} aria-label={video ? "Videobearbeitung" : "Audio schneiden"}
      onDoubleClick={(e) => e.stopPropagation()}>
      {!(video && p.onHeaderInfo) && <h2>{video ? "Videobearbeitung" : "Audio schneiden"} · {asset.filename}</h2>}
      {!video && (
        <p className="audio-trim-hint">
          Marker teilen den Track in Bereiche. Gewünschte Bereichsbuttons anklicken und als neue Tracks exportieren; erneuter Klick hebt die
          Auswahl auf. Das Original bleibt erhalten.
        </p>
      )}
      {!waveform && error === null && <p role="status">{video ? "Video wird vorbereitet …" : "Wellenform wird berechnet …"}</p>}
      {error !== null && <p className="audio-trim-error" role="alert">{error}</p>}
      {playerError !== null && <p className="audio-trim-error" role="alert">{playerError}</p>}
      {video && (
        <video ref={videoEl} className="video-edit-preview" crossOrigin="anonymous" playsInline src={p.sourceUrl}
          onLoadedMetadata={(e) => {
            // WebKitGTK tells the metadata again once its player runs: the viewer's state is
            // taken over once per source, or that pause would stop a play the user started.
            if (restoredSource.current === p.sourceUrl) return;
            restoredSource.current = p.sourceUrl;
            void Promise.resolve(restorePlayback(e.currentTarget, startOf(e.currentTarget))).catch(() => {}); /* a refused start: the player shows it */
          }}
          onPlay={(e) => exportingRef.current && e.currentTarget.pause()}
          onError={() => setPlayerError(videoFailed)} />
      )}
      {waveform && (
        <>
          <div className="audio-trim-zoom">
            <span>Timeline {Math.round(edit.view.zoom * 100) / 100}× · {primary}+/− um die Abspielposition</span>
            <button type="button" aria-label="Timeline verkleinern" disabled={edit.view.zoom <= 1 || exporting} onClick={() => zoom(0.5)}>−</button>
            <button type="button" aria-label="Timeline vergrößern" disabled={exporting} onClick={() => zoom(2)}>+</button>
            <button type="button" disabled={exporting} onClick={zoomAll}>Gesamt</button>
          </div>
          {video && (
            <div className="video-filmstrip" aria-label="Filmstreifen">
              {filmstripTimes(edit.view.offset, Math.min(duration, edit.view.offset + visible)).map((t, i) => (
                <button key={i} type="button" title={fmt(t)} disabled={exporting} onClick={() => scrub(t)}>
                  {filmstrip[i] ? <img src={filmstrip[i]} alt={`Videovorschau ${i + 1}`} /> : "…"}
                </button>
              ))}
            </div>
          )}
          <div className={video ? "video-waveform-stage" : "audio-waveform-stage"}>
            <TimelineGraph svgRef={svg} video={video} waveform={waveform} detail={detail} duration={duration} view={edit.view} visible={visible}
              regions={regions} selected={edit.selected} position={edit.position} markers={edit.markers} selectedMarker={edit.selectedMarker}
              timeText={fmt} onPressTimeline={pressTimeline} onPressMarker={pressMarker} onMove={move} onEnd={endGesture} />
            {video && loader.status && <span className="video-waveform-status" role="status">{loader.status}</span>}
          </div>
          <div className="audio-trim-times">
            <span>{fmt(edit.view.offset)}</span>
            <span>Cursor {video ? fmt(edit.position) : secondsText(edit.position)}</span>
            <span>{fmt(Math.min(duration, edit.view.offset + visible))}</span>
          </div>
          <input type="range" className="audio-timeline-pan" aria-label="Timeline verschieben" min={0} max={Math.max(0, duration - visible)} step={0.001}
            value={edit.view.offset} disabled={edit.view.zoom <= 1 || exporting}
            onFocus={() => (remembered.current = editRef.current)}
            onChange={(e) => setEdit({ ...editRef.current, view: { ...editRef.current.view, offset: Number(e.target.value) } })}
            onBlur={() => {
              const before = remembered.current;
              remembered.current = null;
              if (before) record("Audio: Timeline verschoben", before, editRef.current);
            }} />
        </>
      )}
      <div className="audio-trim-fields">
        <button type="button" disabled={setDisabled} title={markerLimit ? "Maximal 12 Bereiche (11 Marker)" : undefined} onClick={setMarker}>Marker setzen</button>
        <button type="button" disabled={exporting} title="Ausgewählten Marker entfernen · ⌥-Klick / Alt-Klick: alle Marker entfernen"
          onClick={(e) => (e.altKey ? removeAll() : removeMarker())}>Marker entfernen</button>
        {video && (
          <div className="video-edit-transport" role="group" aria-label="Videowiedergabe">
            <button type="button" aria-label="Zurückspringen" title={`Um ${p.seekSeconds} Sekunden zurück`} disabled={exporting} onClick={() => seekBy(-p.seekSeconds)}>
              −{p.seekSeconds} secs
            </button>
            <button type="button" aria-label={playing ? "Pause" : "Wiedergeben"} title="Wiedergabe / Pause · Leertaste" disabled={exporting} onClick={togglePlay}>
              {playing ? <PauseIcon /> : "▶"}
            </button>
            <button type="button" aria-label="Vorspringen" title={`Um ${p.seekSeconds} Sekunden vor`} disabled={exporting} onClick={() => seekBy(p.seekSeconds)}>
              +{p.seekSeconds} secs
            </button>
          </div>
        )}
        <label className={`audio-marker-time${selectedMarker ? "" : " audio-marker-time-empty"}`} aria-hidden={selectedMarker ? undefined : true}>
          Marker {selectedMarker ? selectedMarkerIndex + 1 : "–"} ({video ? timeMode : "secs"})
          {video ? (
            <input type="text" disabled={!selectedMarker || exporting}
              value={markerText ?? (selectedMarker ? videoFieldText(selectedMarker.time, timeMode, facts) : "")}
              onFocus={() => (remembered.current = editRef.current)}
              onChange={(e) => setMarkerText(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && (e.currentTarget as HTMLInputElement).blur()}
              onBlur={() => {
                const text = markerText;
                setMarkerText(null);
                const before = remembered.current;
                remembered.current = null;
                if (!selectedMarker || text === null) return;
                const t = parseFieldText(text, timeMode, facts);
                if (t === null) return notice("Ungültige Markerzeit. Für Timecode HH:MM:SS:FF verwenden.");
                const e = editRef.current;
                setEdit({ ...e, markers: moveTo(e.markers, selectedMarker.id, t, e.reencode) });
                if (before) record("Audio: Markerzeit geändert", before, editRef.current);
              }} />
          ) : (
            <NumberField label={`Marker ${selectedMarker ? selectedMarkerIndex + 1 : "–"} (secs)`} step={0.001} decimals={3} min={0.001}
              max={Math.max(0.001, duration - 0.001)} disabled={!selectedMarker || exporting} value={selectedMarker ? selectedMarker.time : NaN}
              onFocus={() => (remembered.current = editRef.current)}
              onValue={(t) => {
                if (!selectedMarker) return;
                setEdit({ ...editRef.current, markers: moveMarker(duration, editRef.current.markers, selectedMarker.id, t) });
              }}
              onBlur={() => {
                const before = remembered.current;
                remembered.current = null;
                if (before) record("Audio: Markerzeit geändert", before, editRef.current);
              }} />
          )}
        </label>
        <span className="audio-trim-count">{countText(edit.markers.length)} Marker · {countOf(regions.length, "Bereich", "Bereiche")} · {countText(selectedRegions.length)} ausgewählt</span>
      </div>
      <div className="audio-region-list" role="group" aria-label="Bereiche auswählen">
        {shownRegions.map((r) => {
          const on = edit.selected.includes(r.id);
          return (
            <button key={r.id} type="button" aria-pressed={on} className={on ? "audio-selection-active" : undefined} disabled={exporting}
              onClick={() => clickRegion(r.id)}>
              Bereich {r.index + 1} · {fmt(r.start)}–{fmt(r.end)} · {lengthText(r.end - r.start)}
            </button>
          );
        })}
      </div>
      {video && regions.length > maxVideoRegions && (
        <p role="alert">
          Diese Datei hat bereits {regions.length} Bereiche. Alle Marker bleiben gespeichert; angezeigt werden die ersten 12 Bereiche. Zum Export bitte{" "}
          {regions.length - maxVideoRegions} Marker entfernen, sodass höchstens 12 Bereiche bleiben.
        </p>
      )}
      {shortSelection && <p role="alert">Die Auswahl ist kürzer als 50 Millisekunden und möglicherweise kaum hörbar.</p>}
      {!video && (external && p.listPlayer ? (
        <ListPlayerControls player={p.listPlayer} seekSeconds={p.seekSeconds} className="audio-trim-player" disabled={exporting}
          onToggle={togglePlay} />
      ) : (
        <audio ref={audioEl} className="audio-trim-player" controls src={p.sourceUrl}
          onLoadedMetadata={(e) => {
            // WebKitGTK tells the metadata again once its player runs: the viewer's state is
            // taken over once per source, or that pause would stop a play the user started.
            if (restoredSource.current === p.sourceUrl) return;
            restoredSource.current = p.sourceUrl;
            void Promise.resolve(restorePlayback(e.currentTarget, startOf(e.currentTarget))).catch(() => {}); /* a refused start: the player shows it */
          }}
          onPlay={() => p.onBeforePlay()}
          onCanPlay={() => setPlayerError(null)}
          onError={() => setPlayerError(audioFailed)} />
      ))}
      {video && planError !== null && <p className="audio-trim-error" role="alert">{planError}</p>}
      <div className="audio-trim-actions">
        {(!video || facts?.has_audio) && (
          <button type="button" className={listening ? "audio-selection-active" : undefined} aria-pressed={listening}
            title="Beim schrittweisen Verschieben 0,1 Sekunden vorwärts mithören" disabled={exporting}
            onClick={() => {
              if (listening) preview.stop();
              else preview.prepare();
              setListening(!listening);
            }}>Mithören</button>
        )}
        {!video && (
          <button type="button" className={edit.reencode ? "audio-selection-active" : undefined} aria-pressed={edit.reencode} disabled={exporting}
            onClick={toggleReencode}>{edit.reencode ? "Neucodierung an" : "Neucodierung aus"}</button>
        )}
        <button type="button" className={edit.selectionOnly ? "audio-selection-active" : undefined} aria-pressed={edit.selectionOnly}
          disabled={exporting || (!valid && !edit.selectionOnly) || (video && !usablePlan)}
          onClick={() => {
            const on = !editRef.current.selectionOnly;
            act("Audio: Auswahl hören", (s) => ({ ...s, selectionOnly: on, position: on ? start : s.position }));
            if (on) void play();
          }}>{video ? "Auswahl ansehen" : "Auswahl hören"}</button>
        {video && (
          <>
            <div className="video-time-modes" role="group" aria-label="Zeitanzeige">
              {([["sec", "Sekunden"], ["fr", "Frames ab Dateianfang"], ["tc", "Timecode des Videos, sonst ab null"]] as const).map(([m, title]) => (
                <button key={m} type="button" title={title} aria-pressed={timeMode === m} className={timeMode === m ? "audio-selection-active" : undefined}
                  onClick={() => setTimeMode(m)}>{m}</button>
              ))}
            </div>
            <span className="audio-trim-spacer" />
            <div className="video-quality-group">
              <span className="video-snap-note" role="status">
                {snapNote ?? (edit.reencode ? "Bildgenauer Schnitt nach MP4 · FFmpeg-Vorlage aus Voreinstellungen → Video." : "")}
              </span>
              <button type="button" className={edit.reencode ? "audio-selection-active" : undefined} aria-pressed={edit.reencode} disabled={exporting}
                onClick={toggleReencode}>{edit.reencode ? "Neucodierung an" : "Neucodierung aus"}</button>
              <label>
                Qualität{" "}
                <select value={quality} disabled={!edit.reencode || exporting} onChange={(e) => setQuality(e.target.value as VideoQuality)}>
                  <option value="high">Hohe Qualität</option>
                  <option value="standard">Standard</option>
                  <option value="small">Kleine Datei</option>
                </select>
              </label>
            </div>
            {exporting && <span className="video-cut-status">Exportiert {countText(progress.completed)} von {countText(progress.total)}</span>}
          </>
        )}
      </div>
      <div className="audio-trim-save-actions">
        <button type="button" disabled={exporting} onClick={cancel}>Abbrechen</button>
        <button type="button" className="primary" disabled={!canExport} onClick={() => void runExport()}>Bereiche exportieren</button>
      </div>
      {!video && exporting && <p className="audio-export-status" role="status">Exportiert {countText(progress.completed)} von {countOf(progress.total, "Bereich", "Bereichen")} …</p>}
      {!video && (
        <p className="audio-trim-note">
          {edit.reencode
            ? "Neucodierung: genauer Schnitt; MP3 als MP3, AAC/M4A/M4B als M4A, FLAC/OGG/Opus im jeweiligen Format, AIFF als AIFF; sonst WAV."
            : "Ohne Neucodierung: vorhandene Audiodaten direkt kopieren, Schnittgrenzen können an Audioframes angepasst werden."}
          {" Tags werden soweit unterstützt übernommen, Cover werden nicht mitkopiert. Ausgabe: Name.01_B02.ext · Exportnummer 01, Bereich 02."}
        </p>
      )}
    </section>
  );
}
