// The slideshow player: full screen, one picture after another with drift, cross-fades, the
// fade to black at the end and the show's first audio file as sound.
import { useEffect, useRef, useState } from "react";
import { getCurrentWindow } from "../shell/core";
import { useStore } from "../app/store";
import { motion, playerStart, playerTimes, type ShowAsset, type SlideshowSettings } from "./slideshowRules";
import type { Slideshow } from "./slideshowShell";
import { showMediaUrl } from "./SlideshowWorkspace";
import { keyForModal } from "../widgets/modal";

/** Full screen and the workspace's hiding wait for the first picture, at most this long. */
export const firstPictureWaitMs = 300;

interface Previous {
  asset: ShowAsset;
  key: number;
  from: string;
  to: string;
  fading: boolean;
}

export function SlideshowPlayer(p: {
  pictures: ShowAsset[];
  audio: ShowAsset[];
  settings: SlideshowSettings;
  preview: boolean;
  mediaBase: string;
  onClose: () => void;
  /** The first picture is up (or the wait for it is over). */
  onShown?: () => void;
}) {
  const n = p.pictures.length;
  const times = playerTimes(p.settings);
  const start = useRef(playerStart(n, p.settings, p.preview)).current;
  const [index, setIndex] = useState(start.index);
  const [turn, setTurn] = useState(0);
  const [started, setStarted] = useState(times.startbild === 0);
  const [moving, setMoving] = useState(false);
  const [ending, setEnding] = useState(false);
  const [previous, setPrevious] = useState<Previous | null>(null);
  const [hint, setHint] = useState(false);
  const current = useRef<HTMLImageElement>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const closed = useRef(false);
  const later = (fn: () => void, ms: number) => timers.current.push(setTimeout(fn, ms));
  const closeRef = useRef(p.onClose);
  closeRef.current = p.onClose;
  const shownRef = useRef(p.onShown);
  shownRef.current = p.onShown;
  const fullscreen = useRef(false);
  const mounted = useRef(false);

  function close() {
    if (closed.current) return;
    closed.current = true;
    timers.current.forEach(clearTimeout);
    timers.current = [];
    audio.current?.pause();
    closeRef.current();
    // Leaving full screen is a courtesy at the show's end; the user can still leave it with the window's own keys.
    void getCurrentWindow().setFullscreen(false).catch(() => {});
  }

  // The window's switch to full screen and the hiding of the workspace both lay the page out
  // again; they come once the first picture has been painted, so they do not hold it up.
  function shown() {
    if (fullscreen.current || closed.current || !mounted.current) return;
    fullscreen.current = true;
    // Without full screen the show plays in the window as it is.
    void getCurrentWindow().setFullscreen(true).catch(() => {});
    shownRef.current?.();
  }
  const firstPainted = () => requestAnimationFrame(() => requestAnimationFrame(shown));

  useEffect(() => {
    mounted.current = true;
    later(shown, firstPictureWaitMs);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || keyForModal(e)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close();
    };
    window.addEventListener("keydown", onKey, true);
    if (!started) later(() => setStarted(true), times.startbild);
    return () => {
      mounted.current = false;
      window.removeEventListener("keydown", onKey, true);
      timers.current.forEach(clearTimeout);
      // As at the show's end: a window left in full screen is the user's to leave.
      if (!closed.current) void getCurrentWindow().setFullscreen(false).catch(() => {});
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A new picture stands in its start transform for one frame, then moves to its end.
  useEffect(() => {
    if (!started) return;
    setMoving(false);
    const raf = requestAnimationFrame(() => requestAnimationFrame(() => setMoving(true)));
    const hold = turn === 0 ? start.hold : times.standzeit;
    const t = setTimeout(advance, hold);
    timers.current.push(t);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(t);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [started, turn]);

  function advance() {
    const m = motion(index, p.settings);
    const shown = current.current ? getComputedStyle(current.current).transform : "";
    const from = shown && shown !== "none" ? shown : m.to;
    const last = index === n - 1;
    if (last && !p.settings.bild_loop) {
      setEnding(true);
      later(close, times.blendzeit);
      return;
    }
    setPrevious({ asset: p.pictures[index], key: turn, from, to: m.to, fading: false });
    requestAnimationFrame(() => requestAnimationFrame(() => setPrevious((x) => x && { ...x, fading: true })));
    later(() => setPrevious((x) => (x && x.key === turn ? null : x)), times.blendendauer);
    setIndex(last ? 0 : index + 1);
    setTurn((t) => t + 1);
  }

  const m = motion(index, p.settings);
  const asset = p.pictures[index];
  const moveMs = times.standzeit + times.blendendauer;
  const track = p.settings.audio ? p.audio[0] : undefined;
  return (
    <section className={`slideshow-player${ending ? " ending" : ""}`} aria-label="Diaschau-Wiedergabe"
      style={{ position: "fixed", inset: 0, background: "#000", cursor: "none", zIndex: 400, overflow: "hidden" }}
      onMouseEnter={() => setHint(true)} onMouseLeave={() => setHint(false)}>
      <img key={`c${turn}`} ref={current} className="slideshow-player-current" src={showMediaUrl(p.mediaBase, asset)} alt=""
        onLoad={turn === 0 ? firstPainted : undefined} onError={turn === 0 ? shown : undefined}
        style={{
          position: "absolute", inset: 0, width: "100%", height: "100%", objectFit: "cover",
          transform: started && moving ? m.to : m.from,
          transition: started && moving ? `transform ${moveMs}ms ease-out` : "none",
          opacity: ending ? 0 : 1,
          ...(ending ? { transition: `opacity ${times.blendzeit}ms ease-in-out, transform ${moveMs}ms ease-out` } : {}),
        }} />
      {previous && (
        <img key={`p${previous.key}`} className="slideshow-player-previous" src={showMediaUrl(p.mediaBase, previous.asset)} alt=""
          style={{
            position: "absolute", inset: 0, width: "100%", height: "100%", objectFit: "cover",
            transform: previous.fading ? previous.to : previous.from,
            opacity: previous.fading ? 0 : 1,
            transition: previous.fading ? `opacity ${times.blendendauer}ms ease-in-out, transform ${times.blendendauer}ms ease-out` : "none",
          }} />
      )}
      {hint && <div className="slideshow-player-hint">Esc beendet die Show</div>}
      {track && (
        <audio ref={audio} src={showMediaUrl(p.mediaBase, track)} preload="auto"
          onCanPlay={(e) => {
            const el = e.currentTarget;
            if (el.dataset.began) return;
            el.dataset.began = "1";
            el.currentTime = start.offset / 1000;
            // play() also rejects when the show pauses or ends first; the pictures go on either way.
            void el.play().catch(() => {});
          }}
          onEnded={(e) => {
            if (!p.settings.audio_loop) return;
            e.currentTarget.currentTime = 0;
            // As at the start: a loop that cannot start again leaves the rest of the show silent.
            void e.currentTarget.play().catch(() => {});
          }} />
      )}
    </section>
  );
}

/** The player of the running show, rendered from the show's own store. */
export function SlideshowPlayerHost(p: { slideshow: Slideshow; mediaBase: string; onClose: () => void }) {
  const { run } = useStore(p.slideshow.player);
  if (!run) return null;
  return (
    <SlideshowPlayer pictures={run.pictures} audio={run.audio} settings={run.settings} preview={run.preview} mediaBase={p.mediaBase}
      onShown={p.slideshow.playerShown}
      onClose={() => {
        p.onClose();
        p.slideshow.playerClosed();
      }} />
  );
}
