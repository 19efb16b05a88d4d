// The progress stack between toolbar and grid: the file servers' analysis jobs, the editor-data
// preparation, the view's own work and one panel per running catalogue job.
import { useEffect, useRef, useState } from "react";
import { jobMenuItemEnabled, jobMenuItems, type JobMenuItem } from "../app/dialogRules";
import { ContextMenu } from "../widgets/ContextMenu";
import type { JobKind, JobProgress, RemoteEditorJob } from "../api/types";
import { remoteJobLine, remoteSummary, runInUse, shownRemoteJobs, type EditorJobsState } from "../app/backgroundPolls";
import type { MainState, ViewWork } from "../app/mainState";
import { useStorePart, type Store } from "../app/store";
import { preparationPanel, unreadableReport, workPanels, type PanelView, type WorkAction, type WorkPanel } from "../app/progress";

export interface ProgressStackProps {
  panels: PanelView[];
  onCancel: (kind: JobKind) => void;
  /** Shows the asset a job works on in its source folder. */
  onCurrentFile?: (assetId: number) => void;
  editorJobs?: EditorJobsState;
  work?: ViewWork;
  onWorkAction?: (action: WorkAction) => void;
  onRemoteFilter?: (filter: "current" | "all") => void;
  onCancelRemoteJob?: (job: RemoteEditorJob) => void;
  onJobMenu?: (job: RemoteEditorJob, item: JobMenuItem) => void;
  mac?: boolean;
  /** The import's record: an ended one that could not read everything says so until closed. */
  importRecord?: JobProgress | null;
}

/** What the last import could not read: its end text, the list on request, and a close button. */
function UnreadablePanel({ record }: { record: JobProgress }) {
  const [open, setOpen] = useState(false);
  const [closed, setClosed] = useState(false);
  const report = unreadableReport(record);
  if (!report || closed) return null;
  return (
    <div className="progress-panel import-unreadable" role="status">
      <div className="progress-copy">
        <strong>{report.text}</strong>
        {open && (
          <ul className="import-unreadable-list" aria-label="Nicht lesbar">
            {report.paths.map((path) => <li key={path}>{path}</li>)}
          </ul>
        )}
      </div>
      <span />
      <div className="progress-actions">
        <button type="button" className="secondary" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? "Liste ausblenden" : "Nicht lesbare anzeigen"}
        </button>
        <button type="button" className="secondary" onClick={() => setClosed(true)}>Schließen</button>
      </div>
    </div>
  );
}

function Panel({ panel, onAction }: { panel: WorkPanel; onAction: (a: WorkAction) => void }) {
  return (
    <div className={`progress-panel${panel.className ? ` ${panel.className}` : ""}`}>
      <div className="progress-copy">
        <strong>{panel.title}</strong>
        <span className="progress-detail">{panel.detail}</span>
      </div>
      {panel.value === null ? <progress aria-label={panel.progressLabel} /> : <progress aria-label={panel.progressLabel} value={panel.value} max={panel.max} />}
      <div className="progress-actions">
        {panel.buttons.map((b) => (
          <button key={b.action} type="button" className="secondary" title={b.title} disabled={b.disabled} onClick={() => onAction(b.action)}>
            {b.label}
          </button>
        ))}
      </div>
    </div>
  );
}

/** The file servers' jobs: a collapsible block with the run filter. */
/** A server job's menu: outside presses and Escape close it, the modifier plus C copies the file. */
function JobMenu({ job, x, y, mac, onItem, onClose }: {
  job: RemoteEditorJob; x: number; y: number; mac: boolean; onItem: (item: JobMenuItem) => void; onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const latest = useRef({ onItem, onClose });
  latest.current = { onItem, onClose };
  useEffect(() => {
    const outside = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && latest.current.onClose();
    const key = (e: KeyboardEvent) => {
      const primary = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        latest.current.onClose();
      } else if (primary && !e.shiftKey && !e.altKey && (e.key.toLowerCase() === "c" || e.code === "KeyC")) {
        e.preventDefault();
        e.stopImmediatePropagation();
        latest.current.onClose();
        if (jobMenuItemEnabled("copy", job)) latest.current.onItem("copy");
      }
    };
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [job, mac]);
  return (
    <ContextMenu left={x} top={y}>
      <div ref={ref}>
        <div className="context-menu-filename">{job.filename}</div>
        {jobMenuItems.map(([item, label]) => (
          <button key={item} type="button" role="menuitem" disabled={!jobMenuItemEnabled(item, job)}
            onClick={() => {
              onClose();
              onItem(item);
            }}>
            {label}
            {item === "copy" && <> <kbd>{mac ? "⌘C" : "Strg+C"}</kbd></>}
          </button>
        ))}
      </div>
    </ContextMenu>
  );
}

function RemoteJobs({ state, onFilter, onCancelJob, onJobMenu, mac }: {
  state: EditorJobsState;
  onFilter: (filter: "current" | "all") => void;
  onCancelJob: (job: RemoteEditorJob) => void;
  onJobMenu: (job: RemoteEditorJob, item: JobMenuItem) => void;
  mac: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [menu, setMenu] = useState<{ job: RemoteEditorJob; x: number; y: number } | null>(null);
  const shown = shownRemoteJobs(state.remoteJobs, state.remoteFilter, runInUse(state));
  const filterButton = (filter: "current" | "all", label: string) => (
    <button type="button" className={`app-button${state.remoteFilter === filter ? " active" : ""}`} aria-pressed={state.remoteFilter === filter}
      onClick={() => {
        onFilter(filter);
        setOpen(true);
      }}>
      {label}
    </button>
  );
  return (
    <div className={`remote-editor-jobs${open ? " is-open" : ""}`}>
      <div className="remote-editor-summary">
        <button type="button" className="remote-editor-title" aria-expanded={open} onClick={() => {
          setOpen(!open);
          setMenu(null);
        }}>
          {remoteSummary(shown)}
        </button>
        {filterButton("current", "Aktueller Durchlauf")}
        {filterButton("all", "Alle Aufträge")}
      </div>
      {open &&
        (shown.length === 0 ? (
          <p className="remote-editor-empty">Keine Serveraufträge im aktuellen Durchlauf.</p>
        ) : (
          shown.map((job) => (
            <div key={`${job.serverId}|${job.key}`} className="progress-panel"
              onContextMenu={(e) => {
                if (!job.filename) return;
                e.preventDefault();
                setMenu({ job, x: e.clientX, y: e.clientY });
              }}>
              <div className="progress-copy">
                <strong>{job.serverName} · {job.filename || "Verbindung"}</strong>
                <span className="progress-detail">{remoteJobLine(job)}</span>
              </div>
              {job.state === "running" ? <progress value={job.percent} max={100} /> : <span />}
              {(job.state === "queued" || job.state === "running") && (
                <button type="button" className="secondary" onClick={() => onCancelJob(job)}>
                  Abbrechen
                </button>
              )}
            </div>
          ))
        ))}
      {open && menu && <JobMenu job={menu.job} x={menu.x} y={menu.y} mac={mac} onItem={(item) => onJobMenu(menu.job, item)} onClose={() => setMenu(null)} />}
    </div>
  );
}

export function ProgressStack(p: ProgressStackProps) {
  const jobs = p.editorJobs;
  const serverRows = jobs?.serverAnalysesVisible ?? false;
  const own: WorkPanel[] = [];
  const prep = preparationPanel(jobs?.preparation ?? null);
  if (prep) own.push(prep);
  if (p.work) own.push(...workPanels(p.work));
  const remoteError = serverRows && jobs?.remoteError ? jobs.remoteError : null;
  const remoteList = serverRows && jobs && jobs.remoteJobs.length > 0;
  // A new record (the next import) brings the panel back, closed list and all.
  const unreadable = unreadableReport(p.importRecord ?? null) ? p.importRecord! : null;
  if (p.panels.length === 0 && own.length === 0 && !remoteError && !remoteList && !unreadable) return null;
  return (
    <div className="progress-stack">
      {remoteError !== null && (
        <div className="progress-panel server-analyses-error" role="status">
          <span className="progress-detail">Serveranalysen: {remoteError}</span>
        </div>
      )}
      {remoteList && (
        <RemoteJobs state={jobs} onFilter={(f) => p.onRemoteFilter?.(f)} onCancelJob={(j) => p.onCancelRemoteJob?.(j)}
          onJobMenu={(j, item) => p.onJobMenu?.(j, item)} mac={p.mac ?? false} />
      )}
      {unreadable && <UnreadablePanel key={`${unreadable.root ?? ""}|${unreadable.message}|${unreadable.unreadable_paths.length}`} record={unreadable} />}
      {own.map((panel) => (
        <Panel key={panel.key} panel={panel} onAction={(a) => p.onWorkAction?.(a)} />
      ))}
      {p.panels.map((panel) => (
        <div key={panel.kind} className="progress-panel">
          <div className="progress-copy">
            <strong>{panel.title}</strong>
            <span className="progress-detail">
              {panel.detail}
              {panel.currentFile && (
                <button type="button" className="progress-current-file" title="Diese konkrete Datei im Ordner auswählen"
                  disabled={panel.currentFile.assetId === null}
                  onClick={() => panel.currentFile?.assetId != null && p.onCurrentFile?.(panel.currentFile.assetId)}>
                  {panel.currentFile.name}
                </button>
              )}
            </span>
          </div>
          {panel.value === null ? <progress /> : <progress value={panel.value} max={panel.max} />}
          <button type="button" className="secondary" onClick={() => p.onCancel(panel.kind)}>
            {panel.button}
          </button>
        </div>
      ))}
    </div>
  );
}

/** The stack with the view's own work read from the store, so a file's progress renders only the stack. */
export function StoreProgressStack({ store, ...p }: Omit<ProgressStackProps, "work"> & { store: Store<Pick<MainState, "work">> }) {
  return <ProgressStack {...p} work={useStorePart(store, (s) => s.work)} />;
}
