// Pairing this computer with the companion player Sonolink by the code the player shows.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../api/client";

export function SonolinkPairDialog(p: { pair: (code: string) => Promise<unknown>; showStatus: (text: string) => void; onClose: () => void }) {
  const [code, setCode] = useState("");
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const pair = async () => {
    setBusy(true);
    setFailure(null);
    try {
      const answer = (await p.pair(code)) as { note?: string } | null;
      setCode("");
      p.onClose();
      // Without a keyring the answer says how the token is kept.
      p.showStatus(answer?.note ? `Sonolink gekoppelt. ${answer.note}` : "Sonolink gekoppelt");
    } catch (e) {
      // Shown in the dialog, which covers the status line; the code stays for a correction.
      const text = errorText(e);
      setFailure(text);
      p.showStatus(text);
      field.current?.focus();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="preferences-backdrop message-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="preferences-panel sonolink-pair-panel" role="dialog" aria-modal="true" aria-label="Sonolink koppeln">
        <header>
          <strong>Sonolink koppeln</strong>
          <button type="button" className="dialog-close" title="Schließen" aria-label="Schließen" onClick={p.onClose}>×</button>
        </header>
        <p className="preferences-note">
          Im Sonolink unter <strong>Sync → Neues Gerät koppeln</strong> einen Kopplungscode erzeugen und hier eingeben.
        </p>
        <label className="preference-row app-list-row">
          <div>
            <strong>Kopplungscode</strong>
            <small>Die Kopplung gilt nur für diesen Rechner.</small>
          </div>
          <input ref={field} value={code} placeholder="Kopplungscode" aria-label="Kopplungscode" autoCapitalize="characters" spellCheck={false}
            onChange={(e) => {
              setCode(e.target.value.toUpperCase());
              setFailure(null);
            }}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                p.onClose();
              }
            }} />
        </label>
        {failure !== null && <p className="sonolink-pair-failure" role="alert">{failure}</p>}
        <footer>
          <button type="button" className="secondary" onClick={p.onClose}>Abbrechen</button>
          <button type="button" className="primary" disabled={code.trim() === "" || busy} onClick={() => void pair()}>Koppeln</button>
        </footer>
      </div>
    </div>
  );
}
