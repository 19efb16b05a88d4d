// The lyrics of an audio file in a dialog of their own: selectable, copyable, closed with Esc;
// every other key stays inside it.
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";

export function TextTrackDialog(props: { text: string; prefix: string; mac: boolean; copy: (t: string) => void; onClose: () => void }) {
  const block = useRef<HTMLPreElement>(null);
  useEffect(() => {
    block.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      const primary = props.mac ? e.metaKey : e.ctrlKey;
      const key = e.key.toLowerCase();
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        e.preventDefault();
        props.onClose();
      } else if (primary && key === "a") {
        e.preventDefault();
        const range = document.createRange();
        if (block.current) range.selectNodeContents(block.current);
        const sel = window.getSelection();
        sel?.removeAllRanges();
        sel?.addRange(range);
      } else if (!(primary && (key === "c" || key === "x"))) {
        e.preventDefault();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [props]);
  return createPortal(
    <div className="audio-text-track-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="audio-text-track-panel" role="dialog" aria-modal="true" aria-label="Liedtext">
        <header>
          <strong>Liedtext</strong>
          <button type="button" title="Schließen" aria-label="Schließen" onClick={props.onClose}>×</button>
        </header>
        <p className="info-note">{`Text markieren und mit ${props.prefix}C kopieren. ${props.prefix}A wählt den gesamten Text, Esc schließt.`}</p>
        <pre ref={block} tabIndex={0}>{props.text}</pre>
        <footer>
          <button type="button" className="primary" onClick={() => props.copy(props.text)}>Text kopieren</button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
