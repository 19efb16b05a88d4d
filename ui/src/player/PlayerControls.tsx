// The list player's faces: the toolbar buttons (list mode, party mode, loudness) and the shared
// audio controls used by the viewer, the full window, the editor and the audio footer.
import { clockText } from "../widgets/clockText";
import { useStore } from "../app/store";
import type { ListPlayer } from "./listPlayer";
import { nextPartyMode, partyModes } from "./party";
import "./player.css";

export function PlayerToolbarButtons({ player }: { player: ListPlayer }) {
  const s = useStore(player.state);
  const mode = partyModes[s.partyMode];
  return (
    <div className="list-player-tools">
      <button type="button" className={`tool-button list-play-toggle${s.listMode ? " playing" : ""}`}
        title={s.listMode ? "Modus: ganze Liste ab dem gestarteten Track" : "Modus: nur den gestarteten Track"}
        aria-label={s.listMode ? "Modus ganze Liste ab dem gestarteten Track" : "Modus nur den gestarteten Track"}
        onClick={() => player.setListMode(!s.listMode)}>
        {s.listMode ? <span className="playlist-icon" aria-hidden="true">♪</span> : <span className="single-track-icon" aria-hidden="true">♪</span>}
      </button>
      <button type="button" className={`tool-button party-mode-toggle ${s.partyMode}`} title={`${mode.title} · nächster Modus`} aria-label={mode.label}
        onClick={() => player.setPartyMode(nextPartyMode(s.partyMode))}>
        <img src={mode.icon} alt="" aria-hidden="true" />
      </button>
      <button type="button" className={`tool-button loudness-toggle${s.loudness ? " enabled" : ""}`}
        title={s.loudness ? "Lautheitsausgleich an – ausschalten" : "Lautheitsausgleich aus – einschalten"}
        aria-label={s.loudness ? "Lautheitsausgleich an" : "Lautheitsausgleich aus"}
        onClick={() => player.setLoudness(!s.loudness)}>
        LU
      </button>
    </div>
  );
}

export interface SharedControlsProps {
  seekSeconds: number;
  position: number;
  duration: number;
  playing: boolean;
  disabled?: boolean;
  onToggle: () => void;
  onSeek: (delta: number) => void;
  onSetTime: (t: number) => void;
  className?: string;
}

export function SharedAudioControls(p: SharedControlsProps) {
  const n = p.seekSeconds;
  return (
    <div className={`shared-audio-controls${p.className ? ` ${p.className}` : ""}`}>
      <button type="button" title={`${n} Sekunden zurück`} disabled={p.disabled} onClick={() => p.onSeek(-n)}>↶{n}</button>
      <button type="button" className="shared-audio-play" title={p.playing ? "Pause" : "Wiedergabe"} disabled={p.disabled} onClick={p.onToggle}>
        {p.playing ? "Ⅱ" : "▶"}
      </button>
      <button type="button" title={`${n} Sekunden vor`} disabled={p.disabled} onClick={() => p.onSeek(n)}>{n}↷</button>
      <span className="shared-audio-time">{clockText(p.position)}</span>
      <input type="range" min={0} max={Math.max(1, p.duration)} step={0.1} value={Math.min(Math.max(1, p.duration), Math.max(0, p.position))}
        aria-label="Wiedergabeposition" disabled={p.disabled} onChange={(e) => p.onSetTime(Number(e.target.value))} />
      <span className="shared-audio-duration">{clockText(p.duration)}</span>
    </div>
  );
}

/** The shared controls bound to the list player for the asset it holds. */
export function ListPlayerControls({ player, seekSeconds, className, disabled, onToggle }: {
  player: ListPlayer;
  seekSeconds: number;
  className?: string;
  disabled?: boolean;
  /** Play/pause through the caller (the editor clamps into its selection first). */
  onToggle?: () => void;
}) {
  const s = useStore(player.state);
  return (
    <SharedAudioControls seekSeconds={seekSeconds} position={s.currentTime} duration={s.duration} playing={s.playing} className={className} disabled={disabled}
      onToggle={onToggle ?? (() => player.toggle())} onSeek={(d) => player.seekBy(d)} onSetTime={(t) => player.setTime(t)} />
  );
}
