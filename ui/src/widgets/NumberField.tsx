// A number field in German form: it shows "1,08", takes a comma or a point, keeps the typed text
// until it is left, and steps with the arrow keys. Values outside the bounds are not passed on.
import { useState } from "react";
import { inputNumberText, parseInputNumber } from "../app/format";

export function NumberField(p: {
  value: number;
  onValue: (n: number) => void;
  label: string;
  step: number;
  decimals: number;
  min?: number;
  max?: number;
  /** The value an emptied field stands for; without it an empty field passes nothing on. */
  emptyValue?: number;
  unit?: string;
  disabled?: boolean;
  onFocus?: () => void;
  onBlur?: () => void;
}) {
  const [text, setText] = useState<string | null>(null);
  const inside = (n: number) => (p.min === undefined || n >= p.min) && (p.max === undefined || n <= p.max);
  const pass = (t: string) => {
    const n = t.trim() === "" && p.emptyValue !== undefined ? p.emptyValue : parseInputNumber(t);
    if (n !== null && inside(n)) p.onValue(n);
  };
  const field = (
    <input type="text" inputMode="decimal" aria-label={p.label} disabled={p.disabled}
      value={text ?? inputNumberText(p.value, p.decimals)}
      onFocus={p.onFocus}
      onChange={(e) => {
        setText(e.target.value);
        pass(e.target.value);
      }}
      onKeyDown={(e) => {
        if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
        e.preventDefault();
        const base = parseInputNumber(text ?? "") ?? p.value;
        const f = 10 ** p.decimals;
        let next = Math.round((base + (e.key === "ArrowUp" ? p.step : -p.step)) * f) / f;
        if (p.min !== undefined) next = Math.max(p.min, next);
        if (p.max !== undefined) next = Math.min(p.max, next);
        setText(null);
        p.onValue(next);
      }}
      onBlur={() => {
        setText(null);
        p.onBlur?.();
      }} />
  );
  return p.unit ? <span className="number-field">{field}<span className="number-unit">{p.unit}</span></span> : field;
}
