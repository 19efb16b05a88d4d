// The progress stack's rows: server error and job list behind the switch, the editor
// preparation panel and the panels of the view's own work.
import { act } from "react";
import { createRoot } from "../testing/roots";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeClient } from "../api/client";
import { createAiStore } from "../ai/aiState";
import { createEffectQueue } from "../effects/effectQueue";
import { newStep, type EffectPresetData } from "../effects/presets";
import { createEditorJobsStore, setServerAnalysesVisible } from "../app/backgroundPolls";
import { createMainStore, idleViewWork, ownViewFields, statusLine, type ViewWork } from "../app/mainState";
import { runningPanels, type WorkAction } from "../app/progress";
import { useStore, useStoreWithout } from "../app/store";
import { ProgressStack, StoreProgressStack } from "./ProgressStack";
import { StatusBar } from "./StatusBar";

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
      remoteJobs: [{ serverId: "s", serverName: "NAS", key: "k", filename: "", sourcePath: "", serverPath: "", state: "running", stage: "Analyse", percent: 5, imported: false, error: "", createdAt: null }],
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
      ["Effekt: Schärfen", "1 von 1.200 · a.jpg · 1.200 weitere Dateien vorgemerkt"],
      ["Medienkonvertierung", "0 von 0 · b.mov · 1.200 weitere Dateien vorgemerkt"],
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

describe("an effect run in the main view", () => {
  it("shows each file in the stack and the status line without rendering the view around them again", async () => {
    const store = createMainStore();
    const show = statusLine(store);
    const records = [1, 2, 3].map((id) => ({ id, filename: `f${id}.jpg`, extension: "jpg", width: 800, height: 600 }));
    let release = () => {};
    const call = async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === "asset_data") return records.find((r) => r.id === args.id) ?? { id: args.id, filename: `klein${args.id}.jpg`, extension: "jpg" };
      if (cmd === "scale_image_asset") {
        await new Promise<void>((r) => (release = r));
        return { asset_id: 10 + (args.assetId as number), width: 400, height: 300 };
      }
      return cmd === "list_asset_ids" ? [] : null;
    };
    const queue = createEffectQueue({
      client: makeClient(call as never), store, ai: createAiStore(), storage: null, showStatus: show, showMessage: show, refresh: async () => {},
      defaultModel: () => "m", viewerAssetId: () => null, showInViewer: () => {}, select: () => {},
    });
    store.set((s) => ({ view: { ...s.view, selection: [1, 2, 3] } }));
    let outer = 0;
    function View() {
      const s = useStoreWithout(store, ownViewFields);
      outer++;
      return (
        <>
          <span className="zoom">{s.zoom}</span>
          <StoreProgressStack store={store} panels={[]} onCancel={() => {}} />
          <StatusBar total={0} selected={0} previewFailures={0} status={store} mediaMarks={{}} aspectMarks={{}} primaryLabel="Strg"
            onMark={() => {}} onShowCurrent={() => {}} similarDistance={26} onSimilarDistance={() => {}} />
        </>
      );
    }
    const { el } = await mount(<View />);
    const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    const scale: EffectPresetData = { id: "s", name: "Klein", saveIntermediate: false, shortcut: "", steps: [{ ...newStep("scale", "st"), mode: "width", width: 400 } as never] };
    act(() => queue.runPreset(1, scale));
    await settle();
    const atFirst = outer;
    for (const k of [0, 1, 2]) {
      expect(el.querySelector(".progress-detail")?.textContent).toBe(`${k} von 3 · f${k + 1}.jpg`);
      expect(el.querySelector<HTMLTextAreaElement>(".status-detail")?.value).toBe("Effekt wird angewandt …");
      release();
      await settle();
    }
    expect(outer).toBe(atFirst);
    await vi.waitFor(() => expect(queue.working).toBe(false));
    await settle();
    expect([el.querySelector(".progress-stack"), el.querySelector<HTMLTextAreaElement>(".status-detail")?.value]).toEqual([null, "Effekt „Klein“: 3 fertig, 0 Fehler · klein13.jpg"]);
    // Any other field still renders the view, with its new value.
    const before = outer;
    act(() => store.set({ zoom: 7 }));
    expect([outer, el.querySelector(".zoom")?.textContent]).toEqual([before + 1, "7"]);
  });
});

describe("catalogue job panels", () => {
  it("analysis and party silence name their current file as a button that shows the asset", async () => {
    const job = { running: true, cancelled: false, root: null, discovered: 20, processed: 7, imported: 0, skipped: 0, failed: 0, current_file: "c.jpg", current_asset_id: 42, unreadable_paths: [], message: "Analyse läuft" };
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

describe("an import that could not read everything", () => {
  const ended = {
    running: false, cancelled: false, root: "/m/Bilder", discovered: 1, processed: 1, imported: 1, skipped: 0, failed: 0, current_file: null,
    current_asset_id: null, unreadable_paths: ["/m/Bilder/Gesperrt"],
    message: "Import abgeschlossen: 1 neu, 0 unverändert, 0 Fehler; 1 Vorschauauftrag im Hintergrund; 1 Ordner konnte nicht gelesen werden",
  };
  it("keeps its end text, lists what it could not read on request and goes when closed", async () => {
    const { el } = await mount(<ProgressStack panels={[]} onCancel={() => {}} importRecord={ended} />);
    const button = (name: string) => [...el.querySelectorAll("button")].find((b) => b.textContent === name)!;
    expect(el.querySelector(".import-unreadable strong")?.textContent).toBe(ended.message);
    expect(el.querySelector(".import-unreadable-list")).toBeNull();
    await act(async () => button("Nicht lesbare anzeigen").click());
    expect(texts(el, ".import-unreadable-list li")).toEqual(["/m/Bilder/Gesperrt"]);
    await act(async () => button("Schließen").click());
    expect(el.querySelector(".import-unreadable")).toBeNull();
  });
  it("says nothing while the import runs or when it read everything", async () => {
    for (const record of [{ ...ended, running: true }, { ...ended, unreadable_paths: [] }, null]) {
      const { el } = await mount(<ProgressStack panels={[]} onCancel={() => {}} importRecord={record} />);
      expect(el.querySelector(".import-unreadable")).toBeNull();
    }
  });
});
