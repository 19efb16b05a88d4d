// The shared dialogs: "Meldung", the confirmation with up to four choices, and the text prompt.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ConfirmRequest, PromptRequest } from "../app/mainState";
import { isTopModal } from "./modal";

/** "Meldung"; with a `failure` title the failure variant (default stacking, OK not focused). */
export function MessageDialog({ text, onClose, failure }: { text: string; onClose: () => void; failure?: string }) {
  const ok = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!failure) ok.current?.focus();
  }, [failure]);
  // Escape and Enter close the message wherever the focus is, unless another handler took them.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || (e.key !== "Escape" && e.key !== "Enter") || !isTopModal(panel.current)) return;
      e.preventDefault();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  // The field grows with its text: content height plus the border and scroll-bar allowance.
  const fit = () => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight + (el.offsetHeight - el.clientHeight)}px`;
  };
  useLayoutEffect(fit, [text]);
  useEffect(() => {
    window.addEventListener("resize", fit);
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(fit) : null;
    if (field.current) observer?.observe(field.current);
    return () => {
      window.removeEventListener("resize", fit);
      observer?.disconnect();
    };
  }, []);
  return (
    <div className={`preferences-backdrop ${failure ? "failure-backdrop" : "message-backdrop"}`} onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={panel} className="preferences-panel message-dialog-panel" role="dialog" aria-modal="true" aria-label={failure ?? "Meldung"}>
        <header>
          <h2>{failure ?? "Meldung"}</h2>
        </header>
        <textarea ref={field} className="message-dialog-text" readOnly value={text}
          aria-label={failure ? "Fehlermeldung; Text auswählen und kopieren" : "Meldung; Text auswählen und kopieren"} />
        <footer>
          <button ref={ok} type="button" className="primary" onClick={onClose}>
            OK
          </button>
        </footer>
      </div>
    </div>
  );
}

export function ConfirmDialog({ request, onClose }: { request: ConfirmRequest; onClose: () => void }) {
  const cancel = () => {
    request.onCancel?.();
    onClose();
  };
  const then = (action?: () => void) => () => {
    onClose();
    action?.();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && cancel();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
  const footer = request.onExtra ? "file-conflict-actions" : request.onAlternate ? "three-actions" : "";
  return (
    <div className="confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && cancel()}>
      <div className={`confirm-panel${request.onApplyToAll ? " file-conflict-panel" : ""}`} role="dialog" aria-modal="true" aria-label={request.title}>
        <header>
          <strong>{request.title}</strong>
          <button type="button" className="dialog-close" title="Schließen" onClick={cancel}>
            ×
          </button>
        </header>
        <p className="confirm-message">{request.message}</p>
        {request.onApplyToAll && (
          <label className="file-conflict-all">
            <input type="checkbox" onChange={(e) => request.onApplyToAll?.(e.target.checked)} />
            Für alle weiteren Konflikte dieses Vorgangs übernehmen
          </label>
        )}
        <footer className={footer}>
          <button type="button" className="secondary cancel-action" onClick={cancel}>
            {request.cancelLabel ?? "Abbrechen"}
          </button>
          {request.onAlternate && (
            <button type="button" className="secondary alternate-action" onClick={then(request.onAlternate)}>
              {request.alternateLabel}
            </button>
          )}
          {request.onExtra && (
            <button type="button" className="danger" onClick={then(request.onExtra)}>
              {request.extraLabel}
            </button>
          )}
          <button type="button" className={`${request.danger ? "danger" : "primary"} confirm-action`} onClick={then(request.onConfirm)}>
            {request.confirmLabel}
          </button>
        </footer>
      </div>
    </div>
  );
}

export function PromptDialog({ request, onClose }: { request: PromptRequest; onClose: () => void }) {
  const [value, setValue] = useState(request.value);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const confirm = () => {
    onClose();
    request.onConfirm(value);
  };
  return (
    <div className="confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="confirm-panel" role="dialog" aria-modal="true" aria-label={request.title}>
        <header>
          <strong>{request.title}</strong>
          <button type="button" className="dialog-close" title="Schließen" onClick={onClose}>
            ×
          </button>
        </header>
        <p className="confirm-message">{request.message}</p>
        <div className="prompt-body">
          <input ref={input} value={value} onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") confirm();
              if (e.key === "Escape") onClose();
            }} />
        </div>
        <footer>
          <button type="button" className="secondary" onClick={onClose}>
            Abbrechen
          </button>
          <button type="button" className="primary" onClick={confirm}>
            {request.confirmLabel}
          </button>
        </footer>
      </div>
    </div>
  );
}
