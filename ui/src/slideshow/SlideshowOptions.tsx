// The show options panel in the source pane: length, timing, audio check, motion, playback and
// export of the open slideshow. Every change sends the whole settings object.
import { countOf, countText } from "../app/format";
import { useState } from "react";
import { slideshowFieldForm } from "../app/preferences";
import { NumberField } from "../widgets/NumberField";
import { minutesSeconds, showLengthSeconds, standzeitForLength, type SlideshowSettings } from "./slideshowRules";
import type { AudioSummary } from "./slideshowShell";

type NumberKey = "standzeit" | "blendendauer" | "startbild" | "blendzeit" | "scale_start" | "scale_ende" | "bewegung";
type FlagKey = "bild_loop" | "audio" | "audio_loop" | "export_2400";

const timing: [NumberKey, string, number, number][] = [
  ["standzeit", "Standzeit", 100, 100],
  ["blendendauer", "Überblendung", 100, 0],
  ["startbild", "Startbild", 100, 0],
  ["blendzeit", "Endblende", 100, 0],
];
const motionFields: [NumberKey, string, number, number][] = [
  ["scale_start", "Zoom Start", 0.01, 1],
  ["scale_ende", "Zoom Ende", 0.01, 1],
  ["bewegung", "Stärke", 0.01, 0],
];

export function SlideshowOptions(p: {
  name: string;
  settings: SlideshowSettings;
  pictures: number;
  audio: AudioSummary | null;
  audioLoading: boolean;
  exporting: boolean;
  onChange: (s: SlideshowSettings) => void;
  onStart: (preview: boolean) => void;
  onExport: (sync: boolean) => void;
}) {
  const s = p.settings;
  const computed = minutesSeconds(showLengthSeconds(p.pictures, s));
  const [editing, setEditing] = useState<string | null>(null);
  const leave = (text: string) => {
    setEditing(null);
    const standzeit = standzeitForLength(text, p.pictures, s.blendzeit);
    if (standzeit !== null) p.onChange({ ...s, standzeit });
  };
  const number = ([key, label, step, min]: [NumberKey, string, number, number]) => (
    <label key={key} className="slideshow-option">
      <span>{label}</span>
      <NumberField {...slideshowFieldForm(key, step, min)} value={s[key]} label={label} emptyValue={0}
        onValue={(n) => p.onChange({ ...s, [key]: n })} />
    </label>
  );
  const flag = (key: FlagKey, label: string) => (
    <label key={key} className="slideshow-option slideshow-toggle">
      <input type="checkbox" checked={s[key]} onChange={(e) => p.onChange({ ...s, [key]: e.target.checked })} />
      <span>{label}</span>
    </label>
  );
  return (
    <aside className="sidebar slideshow-options-panel">
      <div className="sidebar-title">
        <strong>Show</strong> <span>{p.name}</span>
      </div>
      <div className="slideshow-options-scroll">
        <h4>Ablauf</h4>
        <label className="slideshow-option">
          <span>Länge </span>
          <input aria-label="Show-Länge in Minuten und Sekunden" inputMode="numeric" value={editing ?? computed}
            onFocus={() => setEditing(computed)}
            onChange={(e) => setEditing(e.target.value)}
            onBlur={(e) => leave(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()} />
        </label>
        <small>{`${countOf(p.pictures, "Bild", "Bilder")} · Eingabe mm:ss passt Standzeit an`}</small>
        {timing.map(number)}
        <div className="slideshow-start-buttons">
          <button type="button" className="secondary" disabled={p.pictures === 0} onClick={() => p.onStart(true)}>Letzte 15 s</button>
          <button type="button" className="primary" disabled={p.pictures === 0} onClick={() => p.onStart(false)}>Diaschau starten</button>
        </div>
        <h4>Audio</h4>
        {p.audioLoading ? (
          <p>Audio wird geprüft …</p>
        ) : p.audio && p.audio.tracks > 0 ? (
          <p>
            {`${countText(p.audio.tracks)} Titel · ${minutesSeconds(p.audio.duration_seconds)}`}
            <br />
            <small>{`Nutzbar nach Audioblenden: ${minutesSeconds(p.audio.playable_seconds)}`}</small>
            <br />
            <small>Lautheit und Audioblenden geprüft</small>
          </p>
        ) : (
          <p>Kein Audio in der Show</p>
        )}
        <h4>Bewegung</h4>
        {motionFields.map(number)}
        <h4>Wiedergabe</h4>
        {flag("bild_loop", "Bilder wiederholen")}
        {flag("audio", "Audio")}
        {flag("audio_loop", "Audio wiederholen")}
        <h4>Export</h4>
        {flag("export_2400", "Export 2400px")}
        <div className="slideshow-export-buttons">
          <button type="button" className="secondary" disabled={p.exporting} onClick={() => p.onExport(false)}>Show exportieren …</button>
          <button type="button" className="secondary" disabled={p.exporting} onClick={() => p.onExport(true)}>Show synchronisieren</button>
        </div>
        {p.exporting && <progress aria-label="Show wird exportiert" />}
      </div>
    </aside>
  );
}
