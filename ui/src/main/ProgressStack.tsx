// The progress stack between toolbar and grid: one panel per running catalogue job.
import type { JobKind } from "../api/types";
import type { PanelView } from "../app/progress";

export function ProgressStack({ panels, onCancel }: { panels: PanelView[]; onCancel: (kind: JobKind) => void }) {
  return (
    <div className="progress-stack">
      {panels.map((p) => (
        <div key={p.kind} className="progress-panel">
          <div className="progress-copy">
            <strong>{p.title}</strong>
            <span className="progress-detail">{p.detail}</span>
          </div>
          {p.value === null ? <progress /> : <progress value={p.value} max={p.max} />}
          <button type="button" className="secondary" onClick={() => onCancel(p.kind)}>
            {p.button}
          </button>
        </div>
      ))}
    </div>
  );
}
