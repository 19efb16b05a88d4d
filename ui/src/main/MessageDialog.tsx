// The message dialog "Meldung": a read-only, selectable text and the button "OK".
import { useEffect, useRef } from "react";

export function MessageDialog({ text, onClose }: { text: string; onClose: () => void }) {
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => ok.current?.focus(), []);
  return (
    <div className="modal-backdrop">
      <div className="preferences-panel message-dialog-panel" role="dialog" aria-modal="true" aria-label="Meldung">
        <header>
          <h2>Meldung</h2>
        </header>
        <textarea
          className="message-dialog-text"
          aria-label="Meldung; Text auswählen und kopieren"
          readOnly
          value={text}
        />
        <footer>
          <button ref={ok} type="button" className="primary" onClick={onClose}>
            OK
          </button>
        </footer>
      </div>
    </div>
  );
}
