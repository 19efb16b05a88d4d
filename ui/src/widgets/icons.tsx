// Small inline icons for symbols that the fonts of a stock Linux desktop lack; drawn in the text
// colour at the size of the surrounding text and hidden from the accessibility tree.
import type { ReactNode } from "react";

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg className="icon" viewBox="0 0 16 16" width="1em" height="1em" aria-hidden="true" focusable="false"
      fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
      {children}
    </svg>
  );
}

/** Add or create (in place of the full-width plus sign, U+FF0B). */
export function PlusIcon() {
  return <Icon><path d="M8 2.5v11M2.5 8h11" /></Icon>;
}

/** Full screen or full window (in place of the square four corners, U+26F6): four corner brackets. */
export function FullWindowIcon() {
  return <Icon><path d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4" /></Icon>;
}

/** Pause (in place of the pause symbol, U+23F8): two bars. */
export function PauseIcon() {
  return <Icon><path d="M5.5 3v10M10.5 3v10" strokeWidth="2.6" strokeLinecap="butt" /></Icon>;
}

/** Search (in place of the telephone recorder, U+2315): a magnifying glass. */
export function SearchIcon() {
  return <Icon><circle cx="6.8" cy="6.8" r="4.3" /><path d="M10 10l4 4" /></Icon>;
}
