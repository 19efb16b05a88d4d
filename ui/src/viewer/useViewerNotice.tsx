// The viewer's own notice line: the viewer covers the main status line, so what the viewer and its
// editor announce shows inside it too, for as long as the status text would stay.
import { useCallback, useEffect, useRef, useState } from "react";
import { statusClearMs } from "../app/mainState";

export interface ShownNotice {
  text: string;
  /** Counts the notices, so that the same text said again shows anew. */
  seq: number;
}

/** `say` shows a text in the viewer and hands it on to the status line. */
export function useViewerNotice(forward: (text: string) => void) {
  const [notice, setNotice] = useState<ShownNotice | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const seq = useRef(0);
  const latest = useRef(forward);
  latest.current = forward;
  useEffect(() => () => clearTimeout(timer.current), []);
  const say = useCallback((text: string) => {
    latest.current(text);
    clearTimeout(timer.current);
    if (!text) return setNotice(null);
    setNotice({ text, seq: ++seq.current });
    timer.current = setTimeout(() => setNotice(null), statusClearMs);
  }, []);
  return { notice, say };
}

export function ViewerNotice({ notice }: { notice: ShownNotice | null }) {
  if (!notice) return null;
  return <div key={notice.seq} className="viewer-notice" role="status" aria-live="polite">{notice.text}</div>;
}
