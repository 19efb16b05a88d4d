// The address field's place picker: saved places matching the text, the search and its results,
// kept beside the field and moved with it; arrow keys walk the entries.
import { countText } from "../app/format";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { lastPlacePart, pickerPosition, savedPlaceMatches } from "../app/info";
import { minPlaceQuery, type ResolvedPlace } from "../app/placeSearch";

export function LocationPicker(props: {
  field: React.RefObject<HTMLTextAreaElement>;
  text: string;
  savedPlaces: string[];
  results: ResolvedPlace[];
  searching: boolean;
  searched: boolean;
  error: string | null;
  onClose: () => void;
  onSearch: () => void;
  onChoose: (text: string) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number; width: number; maxHeight: number } | null>(null);
  const place = () => {
    const r = props.field.current?.getBoundingClientRect();
    if (r) setPos(pickerPosition(r, window.innerWidth, window.innerHeight));
  };
  // Placed once when it opens; a resize places it again below.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(place, []);
  useEffect(() => {
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    const outside = (e: MouseEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || props.field.current?.contains(t)) return;
      props.onClose();
    };
    document.addEventListener("mousedown", outside, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
      document.removeEventListener("mousedown", outside, true);
    };
  });
  const saved = savedPlaceMatches(props.savedPlaces, props.text);
  const trimmed = props.text.trim();
  const onKey = (e: ReactKeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      props.field.current?.focus();
      props.onClose();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const entries = [...(ref.current?.querySelectorAll<HTMLButtonElement>(".location-picker-result") ?? [])];
    if (entries.length === 0) return;
    e.preventDefault();
    const at = entries.indexOf(document.activeElement as HTMLButtonElement);
    const next = entries[Math.max(0, Math.min(entries.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)))];
    next.focus();
    next.scrollIntoView({ block: "nearest" });
  };
  const keepFocus = (e: React.MouseEvent) => (e.target as Element).closest("button") && e.preventDefault();
  return createPortal(
    <div ref={ref} className="location-picker" id="address-location-picker" role="dialog" aria-label="Adresse auswählen"
      style={pos ? { position: "fixed", left: pos.left, top: pos.top, width: pos.width, maxHeight: pos.maxHeight } : { position: "fixed", visibility: "hidden" }}
      onMouseDown={keepFocus} onKeyDown={onKey}>
      <header>
        <strong>Adresse oder Ort auswählen</strong>
        <button type="button" aria-label="Auswahl schließen" onClick={props.onClose}>×</button>
      </header>
      <div className="location-picker-search">
        <span>{props.text || "Adresse oder Ort eingeben"}</span>
        <button type="button" disabled={props.searching || trimmed.length < minPlaceQuery} onClick={props.onSearch}>Suchen</button>
      </div>
      <div className="location-picker-results" tabIndex={0} aria-label="Ortsvorschläge">
        {saved.map((name) => (
          <button key={`saved:${name}`} type="button" className="location-picker-result" onClick={() => props.onChoose(name)}>
            <strong>{lastPlacePart(name)}</strong>
            <span>{name}</span>
            <small>Gespeicherter Ort</small>
          </button>
        ))}
        {props.searching ? (
          <p role="status">Orte werden gesucht …</p>
        ) : props.error ? (
          <p role="alert">{props.error}</p>
        ) : (
          props.results.map((r) => (
            <button key={`found:${r.path}`} type="button" className="location-picker-result" onClick={() => props.onChoose(r.path)}>
              <strong>{lastPlacePart(r.path)}</strong>
              <span>{r.path}</span>
              {r.label !== r.path && <small>{r.label}</small>}
            </button>
          ))
        )}
        {!props.searching && !props.error && props.results.length === 0 && saved.length === 0 && (
          <p>
            {props.searched
              ? "Keine passenden Orte gefunden. Bitte den Suchbegriff genauer eingeben."
              : "Adresse oder Ort eingeben und Eingabe drücken oder „Suchen“ wählen."}
          </p>
        )}
      </div>
      <footer>
        {props.results.length > 0 && !props.searching && <span>{`${countText(props.results.length)} Treffer · Pfeiltasten und Eingabe zur Auswahl`}</span>}
        <a href="https://www.openstreetmap.org/copyright" target="_blank" rel="noreferrer">© OpenStreetMap-Mitwirkende</a>
      </footer>
    </div>,
    document.body,
  );
}
