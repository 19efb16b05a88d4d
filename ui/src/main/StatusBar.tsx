// The status bar: totals, selection, the status text, the similarity threshold and the
// media-type and aspect buttons.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { committedSimilarDistance, maxSimilarDistance, minSimilarDistance } from "../app/assetActions";
import { countText, statusTitle } from "../app/format";
import type { MainState } from "../app/mainState";
import type { Mark } from "../app/scope";
import { useStorePart, type Store } from "../app/store";

const mediaButtons = [
  ["video", "Video"],
  ["audio", "Ton"],
  ["image", "Bild"],
] as const;
const aspectButtons = ["3:2", "4:3", "16:9"] as const;

export interface StatusBarProps {
  total: number;
  selected: number;
  previewFailures: number;
  onPreviewFailures?: () => void;
  /** The status text is read from the store here, so a new text renders only its line. */
  status: Store<Pick<MainState, "statusText">>;
  mediaMarks: Record<string, Mark>;
  aspectMarks: Record<string, Mark>;
  primaryLabel: string;
  /** The folder view shows its subfolders too, and so does an aspect filter. */
  withSubfolders?: boolean;
  onMark: (group: "media" | "aspect", key: string, filter: boolean) => void;
  onShowCurrent: () => void;
  /** The slideshow workspace is open: "Aktuell" shows the editor's picture there. */
  slideshowOpen?: boolean;
  similarDistance: number;
  /** The audio footer, shown instead of the similarity control for a focused audio asset. */
  audioFooter?: ReactNode;
  onSimilarDistance: (n: number) => void;
}

/**
 * The similar-image threshold. Typing only edits the text; leaving the field, Enter, the arrow
 * keys and the spin buttons round, clamp and hand on the value.
 */
function SimilarityControl({ value, onChange }: { value: number; onChange: (n: number) => void }) {
  const [draft, setDraft] = useState(String(value));
  useEffect(() => setDraft(String(value)), [value]);
  const commit = (text: string, step = 0) => {
    const n = committedSimilarDistance(text, value, step);
    setDraft(String(n));
    if (n !== value) onChange(n);
  };
  return (
    <label className="similarity-control" title="Hamming-Schwelle fuer Visual-Hash-Suche. Niedriger ist strenger, hoeher findet mehr Beifang.">
      <span>Ähnlichkeit</span>
      <input type="number" min={minSimilarDistance} max={maxSimilarDistance} step={1} value={draft}
        onChange={(e) => {
          // Typed text carries an input type; the spin buttons do not.
          const typed = (e.nativeEvent as Partial<InputEvent>).inputType;
          if (typed) setDraft(e.target.value);
          else commit(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit(draft);
          else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
            e.preventDefault();
            commit(draft, e.key === "ArrowUp" ? 1 : -1);
          }
        }}
        onBlur={() => commit(draft)} />
    </label>
  );
}

// Held M turns a click into a filter, as the primary modifier does.
let mHeld = false;
if (typeof window !== "undefined") {
  window.addEventListener("keydown", (e) => e.key.toLowerCase() === "m" && (mHeld = true), true);
  window.addEventListener("keyup", (e) => e.key.toLowerCase() === "m" && (mHeld = false), true);
  window.addEventListener("blur", () => (mHeld = false));
}

/**
 * The status text at its own width (an invisible copy sizes it), cut only where the status bar
 * ends; a cut text names itself in the tooltip.
 */
function StatusText({ text, primaryLabel }: { text: string; primaryLabel: string }) {
  const area = useRef<HTMLTextAreaElement>(null);
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => setCut(el.scrollWidth > el.clientWidth + 1);
    measure();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [text]);
  const hint = `Text auswählen und mit ${primaryLabel}+C kopieren`;
  return (
    <span className="status-message">
      <span className="status-sizer" aria-hidden="true">{text}</span>
      <textarea ref={area} className="status-detail" rows={1} wrap="off" readOnly value={text}
        aria-label={`Statusmeldung; ${hint}`} title={statusTitle(text, cut, hint)} />
    </span>
  );
}

function StatusLine({ store, primaryLabel }: { store: StatusBarProps["status"]; primaryLabel: string }) {
  const text = useStorePart(store, (s) => s.statusText);
  return text !== "" ? <StatusText text={text} primaryLabel={primaryLabel} /> : null;
}

function markClass(m: Mark) {
  return m === "mark" ? " active" : m === "filter" ? " filtered" : "";
}

export function StatusBar(p: StatusBarProps) {
  const filterClick = (e: React.MouseEvent) => e.ctrlKey || e.metaKey || mHeld;
  return (
    <footer className={`statusbar status-bar${p.audioFooter ? " audio-footer-visible" : ""}`}>
      <div className="status-left">
        <div className="status-counts">
          <span className="status-count">Gesamt: {countText(p.total)}</span>
          <span className={`selection-status${p.selected > 0 ? " active" : ""}`}>Auswahl: {countText(p.selected)}</span>
          {p.previewFailures > 0 && (
            <button type="button" className="cleanup-warning" title="Gespeicherte Vorschaufehler prüfen unter Voreinstellungen → Aufräumen"
              onClick={p.onPreviewFailures}>
              {countText(p.previewFailures)} Vorschaufehler · Aufräumen
            </button>
          )}
        </div>
        <StatusLine store={p.status} primaryLabel={p.primaryLabel} />
      </div>
      <div className="status-center">
        {p.audioFooter ?? <SimilarityControl value={p.similarDistance} onChange={p.onSimilarDistance} />}
      </div>
      <div className="selection-actions">
        {mediaButtons.map(([key, label]) => (
          <button key={key} type="button" className={`media-filter-button${markClass(p.mediaMarks[key])}`}
            aria-pressed={p.mediaMarks[key] !== "none"}
            title={`${label}: Klick markiert, ${p.primaryLabel}-Klick zeigt nur diese Dateiart im aktuellen Ordner- oder Sammlungsbereich (auch Alle Ordner / Alle Sammlungen)`}
            onClick={(e) => p.onMark("media", key, filterClick(e))}
            onKeyDown={(e) => {
              if (mHeld && (e.key === "Enter" || e.key === " ")) {
                e.preventDefault();
                p.onMark("media", key, true);
              }
            }}>
            {label}
          </button>
        ))}
        {aspectButtons.map((key) => (
          <button key={key} type="button" className={`aspect-ratio-button${markClass(p.aspectMarks[key])}`}
            aria-pressed={p.aspectMarks[key] !== "none"}
            title={`${key}: Klick markiert, ${p.primaryLabel}-Klick zeigt nur passende Bilder im aktuellen Ordner${p.withSubfolders ? " und seinen Unterordnern" : ""}`}
            onClick={(e) => p.onMark("aspect", key, filterClick(e))}>
            {key}
          </button>
        ))}
        <button type="button" className="show-current-media" onClick={p.onShowCurrent}
          title={p.slideshowOpen ? "Im Editor ausgewähltes Bild sichtbar machen" : "Aktuelles Medium im Raster anzeigen (J)"}>
          Aktuell
        </button>
      </div>
    </footer>
  );
}
