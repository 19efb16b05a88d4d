// The preferences dialog: frame, tab bar and footer, and the tabs "Layout", "Farben", "Diaschau"
// and "Sonstige"; every change there is stored at once.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, type Client } from "../api/client";
import type { CleanupActions } from "../app/cleanupActions";
import type { MainStore } from "../app/mainState";
import { defaultPalette, type Palette } from "../app/palette";
import {
  acceptedHex, autoBackupChoices, hexInvalidText, autoBackupLabel, jumpStepRule, movedEntry, openWithDisplayName, paletteRows, preferenceTabs,
  qualityRule, slideshowFieldForm, slideshowFields, withChosenApp, writeOpenWithApps, writePalette, writeSlideshowDefaults,
  type PreferenceTab,
} from "../app/preferences";
import {
  defaultSlideshowSettings, keys, readAutoBackupMinutes, readOpenWithApps, readPlaybackSettings, readSlideshowDefaults, writeSetting,
  type KeyValueStorage,
} from "../app/settings";
import { useStore } from "../app/store";
import { setStoredWidth } from "../app/viewActions";
import { NumberField } from "../widgets/NumberField";
import { CleanupPreferences, PlacesPreferences } from "./PlacesPreferences";
import { VideoPreferences } from "./VideoPreferences";
import { AnalysisCleanupSection, FileServerPreferences } from "./FileServerPreferences";
import "./panels.css";

export interface PreferencesDeps {
  store: MainStore;
  local: KeyValueStorage | null;
  client: Client;
  cleanup: CleanupActions;
  showStatus: (text: string) => void;
  mac: boolean;
  /** Tabs drawn by their own areas ("API Keys", "Effekte"). */
  areaTabs?: Partial<Record<PreferenceTab, ReactNode>>;
}

export function PreferencesDialog(d: PreferencesDeps) {
  const state = useStore(d.store);
  const tab = state.preferencesTab;
  const close = () => d.store.set({ preferencesOpen: false });
  const setTab = (preferencesTab: PreferenceTab) => d.store.set({ preferencesTab });

  // Escape closes an open question first (its own listener), then the dialog; a field that
  // handles Escape itself cancels the key's default.
  const questionAtCapture = useRef(false);
  useEffect(() => {
    const capture = (e: KeyboardEvent) => {
      const s = d.store.get();
      if (e.key === "Escape") questionAtCapture.current = s.confirm !== null || s.prompt !== null || s.message !== null;
    };
    const bubble = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || questionAtCapture.current) return;
      d.store.set({ preferencesOpen: false });
    };
    window.addEventListener("keydown", capture, true);
    window.addEventListener("keydown", bubble);
    return () => {
      window.removeEventListener("keydown", capture, true);
      window.removeEventListener("keydown", bubble);
    };
  }, [d.store]);

  const setPalette = (palette: Palette) => {
    writePalette(d.local, palette);
    d.store.set({ palette });
  };
  const [slideshow, setSlideshow] = useState(() => readSlideshowDefaults(d.local));
  const storeSlideshow = (v: typeof defaultSlideshowSettings) => {
    writeSlideshowDefaults(d.local, v);
    setSlideshow(v);
  };

  const formId = tab === "video" ? "video-preferences-form" : tab === "servers" ? "file-server-preferences-form" : null;
  return (
    <div className="preferences-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <section className={`preferences-panel${tab === "video" ? " video-preferences-panel" : ""}`} role="dialog" aria-modal="true"
        aria-label="Voreinstellungen" onMouseDown={(e) => e.stopPropagation()}>
        <header>
          <strong>Voreinstellungen</strong>
          <button type="button" title="Schließen" aria-label="Schließen" onClick={close}>×</button>
        </header>
        <nav className="preferences-tabs">
          {preferenceTabs.map(([id, text]) => (
            <button key={id} type="button" className={id === tab ? "active" : ""} onClick={() => setTab(id)}>{text}</button>
          ))}
        </nav>
        <div className="preferences-content">
          {tab === "layout" && <LayoutTab d={d} />}
          {tab === "colors" && <ColoursTab palette={state.palette} onPalette={setPalette} />}
          {tab === "defaults" && <SlideshowTab value={slideshow} onChange={storeSlideshow} />}
          {tab === "places" && <PlacesPreferences store={d.store} client={d.client} showStatus={d.showStatus} />}
          {tab === "other" && <OtherTab d={d} />}
          {tab === "video" && <VideoPreferences local={d.local} client={d.client} onSaved={close} />}
          {tab === "servers" && <FileServerPreferences client={d.client} onSaved={close} />}
          {tab === "cleanup" && <CleanupPreferences store={d.store} cleanup={d.cleanup} />}
          {d.areaTabs?.[tab]}
          {tab === "cleanup" && <AnalysisCleanupSection client={d.client} />}
        </div>
        <footer>
          {tab === "layout" && (
            <button type="button" className="secondary" onClick={() => {
              for (const k of [keys.sourceFontSize, keys.targetFontSize]) writeSetting(d.local, k, null);
              d.store.set({ sourceFontSize: 16, targetFontSize: 16 });
              setStoredWidth(d.store, d.local, "source", null);
              setStoredWidth(d.store, d.local, "target", null);
            }}>
              Standard
            </button>
          )}
          {tab === "colors" && <button type="button" className="secondary" onClick={() => setPalette({ ...defaultPalette })}>Farben zurücksetzen</button>}
          {tab === "defaults" && (
            <button type="button" className="secondary" onClick={() => storeSlideshow({ ...defaultSlideshowSettings })}>Diaschau zurücksetzen</button>
          )}
          {formId ? (
            <button type="submit" className="primary" form={formId}>Speichern</button>
          ) : (
            <button type="button" className="primary" onClick={close}>Fertig</button>
          )}
        </footer>
      </section>
    </div>
  );
}

function LayoutTab({ d }: { d: PreferencesDeps }) {
  const state = useStore(d.store);
  const setSize = (side: "source" | "target", n: number) => {
    writeSetting(d.local, side === "source" ? keys.sourceFontSize : keys.targetFontSize, String(n));
    d.store.set(side === "source" ? { sourceFontSize: n } : { targetFontSize: n });
  };
  const row = (side: "source" | "target", label: string, small: string, value: number) => (
    <div className="preference-row">
      <div>
        <strong>{label}</strong>
        <small>{small}</small>
      </div>
      <input type="range" min={12} max={24} value={value} aria-label={label} onChange={(e) => setSize(side, Number(e.target.value))} />
      <output>{`${value}px`}</output>
    </div>
  );
  return (
    <div className="preferences-color-list">
      <p className="preferences-note">
        Die Trenner zwischen Source, Grid und Target lassen sich direkt verschieben. Ein Rechtsklick auf einen Trenner setzt nur
        dessen Position auf Standard. Der Button „Standard“ setzt beide Positionen und Schriftgrößen zurück.
      </p>
      {row("source", "Linke Spalte: Ordner", "Schriftgröße der Ordnernamen links", state.sourceFontSize)}
      {row("target", "Rechte Spalte: Sammlungen", "Schriftgröße der Sammlungsnamen rechts", state.targetFontSize)}
    </div>
  );
}

function ColoursTab({ palette, onPalette }: { palette: Palette; onPalette: (p: Palette) => void }) {
  return (
    <div className="preferences-color-list">
      {paletteRows.map(([key, label, description]) => (
        <div key={key} className="preference-row palette-row">
          <div>
            <strong>{label}</strong>
            <small>{description}</small>
          </div>
          <input type="color" value={palette[key]} aria-label={label} onChange={(e) => onPalette({ ...palette, [key]: e.target.value.toLowerCase() })} />
          <HexField label={label} value={palette[key]} onColour={(colour) => onPalette({ ...palette, [key]: colour })} />
        </div>
      ))}
    </div>
  );
}

/**
 * The hex text of one colour: typing stays in the field, Enter or leaving it takes a whole
 * "#rrggbb" (a pasted one at once); other text is marked as invalid and not taken.
 */
function HexField({ label, value, onColour }: { label: string; value: string; onColour: (colour: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  // A colour set elsewhere (the picker, the reset) replaces what was typed.
  useEffect(() => setDraft(null), [value]);
  const text = draft ?? value;
  const invalid = draft !== null && acceptedHex(draft) === null;
  const apply = () => {
    if (draft === null) return;
    const colour = acceptedHex(draft);
    if (colour === null) return;
    setDraft(null);
    if (colour !== value) onColour(colour);
  };
  return (
    <input className={`palette-hex-input${invalid ? " invalid" : ""}`} aria-label={`${label} als Hexwert`} spellCheck={false} value={text}
      aria-invalid={invalid} title={invalid ? hexInvalidText : undefined}
      onChange={(e) => {
        setDraft(e.target.value);
        const native = e.nativeEvent as InputEvent;
        const colour = native.inputType === "insertFromPaste" ? acceptedHex(e.target.value) : null;
        if (colour !== null) {
          setDraft(null);
          onColour(colour);
        }
      }}
      onKeyDown={(e) => {
        if (e.key !== "Enter") return;
        e.preventDefault();
        apply();
      }}
      onBlur={apply} />
  );
}

function SlideshowTab({ value, onChange }: { value: typeof defaultSlideshowSettings; onChange: (v: typeof defaultSlideshowSettings) => void }) {
  return (
    <div className="preferences-color-list">
      <p className="preferences-note">Diese Werte gelten beim ersten Öffnen einer Sammlung als Diaschau.</p>
      {slideshowFields.map(([key, label, step, min]) => (
        <label key={key} className="preference-row">
          <strong>{label}</strong>
          <NumberField {...slideshowFieldForm(key, step, min)} value={Number(value[key])} label={label} emptyValue={0}
            onValue={(n) => onChange({ ...value, [key]: n })} />
        </label>
      ))}
    </div>
  );
}

/** A number field whose edits pass a rule; the typed text stays until the field is left. */
function RuledNumber(props: { value: number; rule: (v: unknown) => number; min: number; max: number; label: string; onValue: (n: number) => void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input type="number" min={props.min} max={props.max} step={1} aria-label={props.label} value={text ?? String(props.value)}
      onChange={(e) => {
        setText(e.target.value);
        props.onValue(props.rule(e.target.value));
      }}
      onBlur={() => setText(null)} />
  );
}

function OtherTab({ d }: { d: PreferencesDeps }) {
  const m = d.mac ? "⌘" : "Strg+";
  const [minutes, setMinutes] = useState(() => readAutoBackupMinutes(d.local));
  const [playback] = useState(() => readPlaybackSettings(d.local));
  const [snapshot, setSnapshot] = useState(playback.snapshot);
  const [seek, setSeek] = useState(playback.seekSeconds);
  const [apps, setApps] = useState(() => readOpenWithApps(d.local, d.mac));
  const [dragged, setDragged] = useState<string | null>(null);

  const storeSnapshot = (v: typeof snapshot) => {
    writeSetting(d.local, keys.snapshotSettings, JSON.stringify(v));
    setSnapshot(v);
  };
  const storeApps = (list: string[]) => {
    writeOpenWithApps(d.local, list);
    setApps(list);
  };
  return (
    <div className="preferences-color-list">
      <label className="preference-row">
        <div>
          <strong>Automatisch speichern</strong>
          <small>{`Speichert den aktiven Katalog regelmäßig wie ${m}S. Sicherheitskopien entstehen beim bestätigten Schließen eines Katalogs.`}</small>
        </div>
        <select value={minutes} aria-label="Automatisch speichern" onChange={(e) => {
          const n = Number(e.target.value);
          writeSetting(d.local, keys.autoBackupMinutes, String(n));
          setMinutes(n);
          // The auto-save timer of the main view follows the stored interval.
          d.store.set({});
        }}>
          {autoBackupChoices.map((n) => <option key={n} value={n}>{autoBackupLabel(n)}</option>)}
        </select>
      </label>
      <div className="preferences-subsection">
        <label className="preference-row">
          <div>
            <strong>Ausgabeformat für Snapshots</strong>
            <small>{`${m}X erzeugt einen Snapshot auch aus laufendem Video.`}</small>
          </div>
          <select value={snapshot.format} aria-label="Ausgabeformat für Snapshots"
            onChange={(e) => storeSnapshot({ ...snapshot, format: e.target.value === "png" ? "png" : "jpg" })}>
            <option value="jpg">JPG</option>
            <option value="png">PNG</option>
          </select>
        </label>
        {snapshot.format === "jpg" && (
          <label className="preference-row">
            <div>
              <strong>JPG-Qualität</strong>
              <small>Höhere Werte liefern größere Dateien.</small>
            </div>
            <RuledNumber value={snapshot.jpegQuality} rule={qualityRule} min={1} max={100} label="JPG-Qualität für Snapshots"
              onValue={(jpegQuality) => storeSnapshot({ ...snapshot, jpegQuality })} />
          </label>
        )}
      </div>
      <label className="preference-row">
        <div>
          <strong>Sprungweite für Video und Ton</strong>
          <small>{`${m}< / ${m}> sowie ${m}← / ${m}→ springen in Video und Ton um diesen Wert, auch in der Bearbeitung.`}</small>
        </div>
        <RuledNumber value={seek} rule={jumpStepRule} min={1} max={3600} label="Sprungweite für Video und Ton in Sekunden"
          onValue={(n) => {
            writeSetting(d.local, keys.mediaSeekSeconds, String(n));
            setSeek(n);
          }} />
      </label>
      <div className="preference-row">
        <div>
          <strong>Öffnen mit</strong>
          <small>
            {d.mac
              ? "Diese Liste erscheint im Grid-Kontextmenü. Auf macOS kann jedes Programm neue Ergebnisse aus den direkten Quellordnern automatisch übernehmen; die Ausgangssammlung bleibt als Ziel erhalten."
              : "Diese Liste erscheint im Grid-Kontextmenü."}
          </small>
        </div>
        <div className="app-list-edit">
          <ul className="open-with-app-list">
            {apps.map((entry) => {
              const name = openWithDisplayName(entry);
              return (
                <li key={entry} className={`open-with-app-entry${dragged === entry ? " dragging" : ""}`} data-open-with-app={entry}
                  onPointerDown={(e) => {
                    if ((e.target as Element).closest("button")) return;
                    e.currentTarget.setPointerCapture?.(e.pointerId);
                    setDragged(entry);
                  }}
                  onPointerMove={(e) => {
                    if (dragged !== entry) return;
                    const over = document.elementFromPoint(e.clientX, e.clientY)?.closest<HTMLElement>("[data-open-with-app]");
                    const target = over?.dataset.openWithApp;
                    if (!over || target === undefined || target === entry) return;
                    const r = over.getBoundingClientRect();
                    const next = movedEntry(apps, entry, target, e.clientY > r.top + r.height / 2);
                    if (next.join("\n") !== apps.join("\n")) storeApps(next);
                  }}
                  onPointerUp={() => setDragged(null)}
                  onPointerCancel={() => setDragged(null)}>
                  <span className="open-with-app-handle">⠿</span>
                  <span>{name}</span>
                  <button type="button" className="open-with-app-remove" title={`${name} entfernen`} aria-label={`${name} entfernen`}
                    onClick={() => storeApps(apps.filter((x) => x !== entry))}>
                    ×
                  </button>
                </li>
              );
            })}
          </ul>
          <button type="button" className="primary open-with-app-add" onClick={() => {
            d.client.chooseOpenWithApp().then((chosen) => storeApps(withChosenApp(readOpenWithApps(d.local, d.mac), chosen)), (e) => d.showStatus(errorText(e)));
          }}>
            + App hinzufügen…
          </button>
        </div>
      </div>
    </div>
  );
}
