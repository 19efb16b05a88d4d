// The progress stack between toolbar and grid: one panel per running catalogue job.
import type { JobKind } from "../api/types";
import { previewRefreshPanel, type PanelView } from "../app/progress";
import type { ViewWork } from "../app/mainState";

export function ProgressStack({ panels, onCancel, previewRefresh = null, onStopPreviewRefresh }: {
  panels: PanelView[];
  onCancel: (kind: JobKind) => void;
  previewRefresh?: ViewWork["previewRefresh"];
  onStopPreviewRefresh?: () => void;
}) {
  const preview = previewRefreshPanel(previewRefresh);
  return (
    <div className="progress-stack">
      {preview && (
        <div className="progress-panel preview-refresh-panel">
          <div className="progress-copy">
            <strong>{preview.title}</strong>
            <span className="progress-detail">{preview.detail}</span>
          </div>
          <progress value={preview.value} max={preview.max} />
          <button type="button" className="secondary" onClick={onStopPreviewRefresh}>
            Stoppen
          </button>
        </div>
      )}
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
