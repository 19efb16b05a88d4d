// The progress stack's rows: server error and job list behind the switch, the editor
// preparation panel and the panels of the view's own work.
import { act } from "react";
import { createRoot } from "../testing/roots";
import { afterEach, describe, expect, it } from "vitest";
import { makeClient } from "../api/client";
import { createEditorJobsStore, setServerAnalysesVisible } from "../app/backgroundPolls";
import { idleViewWork, type ViewWork } from "../app/mainState";
import { runningPanels, type WorkAction } from "../app/progress";
import { useStore } from "../app/store";
import { ProgressStack } from "./ProgressStack";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
});

async function mount(node: React.ReactNode) {
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  await act(async () => root.render(node));
  return { el, root };
}

const texts = (el: Element, sel: string) => [...el.querySelectorAll(sel)].map((e) => e.textContent);

describe("server analyses rows", () => {
  it("turning the switch off hides the error line and the job list at once", async () => {
    const store = createEditorJobsStore(null);
    store.set({
      remoteError: "Befehl noch nicht verfügbar: remote_editor_jobs",
      remoteJobs: [{ serverId: "s", serverName: "NAS", key: "k", filename: "", sourcePath: "", serverPath: "", state: "running", stage: "Analyse", percent: 5, imported: false, error: "" }],
    });
    function Stack() {
      return <ProgressStack panels={[]} onCancel={() => {}} editorJobs={useStore(store)} />;
    }
    const { el } = await mount(<Stack />);
    expect(texts(el, ".server-analyses-error")).toEqual(["Serveranalysen: Befehl noch nicht verfügbar: remote_editor_jobs"]);
    expect(texts(el, ".remote-editor-title")).toEqual(["Serveranalysen · 1 offen · 0 lokal und auf Server verfügbar"]);
    await act(async () => (el.querySelector(".remote-editor-title") as HTMLButtonElement).click());
    expect(texts(el, ".remote-editor-jobs .progress-copy strong")).toEqual(["NAS · Verbindung"]);
    act(() => void setServerAnalysesVisible({ client: makeClient(async () => null as never), store, storage: null, showStatus: () => {} }, false));
    expect(el.querySelector(".progress-stack")).toBeNull();
  });
});

describe("panels of the view's own work", () => {
  it("shows search, effect and conversion from the work state; the effect cancel turns into a disabled request", async () => {
    const actions: WorkAction[] = [];
    const work: ViewWork = {
      ...idleViewWork,
      relinkSearch: "Verschobene Dateien werden in /m gesucht …",
      missingSearch: { processed: 1500, total: 3000, missing: 4, unavailable: 2 },
      effect: { name: "Schärfen", processed: 1, total: 1200, filename: "a.jpg" },
      conversion: { label: "", processed: 0, total: 0, filename: "b.mov" },
      queuedFiles: 1200,
    };
    const render = (w: ViewWork) => <ProgressStack panels={[]} onCancel={() => {}} work={w} onWorkAction={(a) => actions.push(a)} />;
    const { el, root } = await mount(render(work));
    const panels = [...el.querySelectorAll(".progress-panel")];
    expect(panels.map((p) => [p.querySelector("strong")?.textContent, p.querySelector(".progress-detail")?.textContent])).toEqual([
      ["Verschobene Dateien werden in /m gesucht …", "Es werden keine Originaldateien verändert."],
      ["Suche fehlende Dateien", "1.500 von 3.000 · 4 fehlen · 2 nicht prüfbar"],
      ["Effekt: Schärfen", "1 von 1200 · a.jpg · 1200 weitere Dateien vorgemerkt"],
      ["Medienkonvertierung", "0 von 0 · b.mov · 1200 weitere Dateien vorgemerkt"],
    ]);
    expect(panels[0].querySelector("progress")?.hasAttribute("value")).toBe(false);
    expect([panels[3].querySelector("progress")?.getAttribute("max")]).toEqual(["1"]);
    panels.forEach((p) => (p.querySelector("button") as HTMLButtonElement).click());
    expect(actions).toEqual(["relinkCancel", "missingCancel", "effectCancel", "conversionCancel"]);
    await act(async () => root.render(render({ ...work, effectCancelRequested: true, missingSearch: { ...work.missingSearch!, unavailable: 0 } })));
    const effect = el.querySelectorAll(".progress-panel")[2].querySelector("button")!;
    expect([effect.textContent, effect.disabled, effect.title]).toEqual(["Abbruch angefordert", true, "Aktuelle Datei fertigstellen, danach keine weitere Datei starten"]);
    expect(el.querySelectorAll(".progress-detail")[1].textContent).toBe("1.500 von 3.000 · 4 fehlen");
  });

  it("an idle view shows no stack", async () => {
    const { el } = await mount(<ProgressStack panels={[]} onCancel={() => {}} work={idleViewWork} editorJobs={createEditorJobsStore(null).get()} />);
    expect(el.innerHTML).toBe("");
  });
});

describe("catalogue job panels", () => {
  it("analysis and party silence name their current file as a button that shows the asset", async () => {
    const job = { running: true, cancelled: false, root: null, discovered: 20, processed: 7, imported: 0, skipped: 0, failed: 0, current_file: "c.jpg", current_asset_id: 42, message: "Analyse läuft" };
    const asked: number[] = [];
    const jobs = { import: null, thumbnail: { ...job, message: "Vorschauen" }, analysis: job, location: null, partySilence: { ...job, current_asset_id: null }, loudness: null };
    const { el } = await mount(<ProgressStack panels={runningPanels(jobs)} onCancel={() => {}} onCurrentFile={(id) => asked.push(id)} />);
    expect(texts(el, ".progress-detail")).toEqual(["7 von 20 · c.jpg", "7 von 20 · c.jpg", "7 von 20 · c.jpg"]);
    const buttons = [...el.querySelectorAll<HTMLButtonElement>(".progress-current-file")];
    expect(buttons.map((b) => [b.title, b.disabled])).toEqual([
      ["Diese konkrete Datei im Ordner auswählen", false],
      ["Diese konkrete Datei im Ordner auswählen", true],
    ]);
    buttons[0].click();
    expect(asked).toEqual([42]);
  });
});
