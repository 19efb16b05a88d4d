// The editor preparation texts and end report, the server-job poll and switch, the remote job
// filter and the media activity report.
import { describe, expect, it } from "vitest";
import { makeClient } from "../api/client";
import type { EditorPreparationStatus, RemoteEditorJob } from "../api/types";
import {
  applyPreparationStatus, createEditorJobsStore, notePreparationStarted, remoteJobLine, remoteSummary, shownRemoteJobs, startActivityReport,
  startEditorPolls,
} from "./backgroundPolls";
import { preparationDetail, preparationEndText, preparationPanel } from "./progress";

const idle: EditorPreparationStatus = {
  running: false, paused: false, waiting_for_user: false, completed: 0, submitted: 0, file_percent: 0, total: 0, failed: 0,
  filename: "", stage: "", error: null, run_id: "", sources: [],
};
const running = { ...idle, running: true, completed: 1200, total: 3000, filename: "clip.mov", stage: "Wellenform" };

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
}

describe("editor preparation texts", () => {
  it.each([
    [{}, "1.200 von 3.000 · clip.mov · Wellenform"],
    [{ file_percent: 42 }, "1.200 von 3.000 · clip.mov · 42 % · Wellenform"],
    [{ paused: true, waiting_for_user: true }, "1.200 von 3.000 · clip.mov · Pausiert"],
    [{ waiting_for_user: true }, "1.200 von 3.000 · clip.mov · Pausiert – Mediennutzung hat Vorrang"],
    [{ failed: 2, error: "FFmpeg fehlt" }, "1.200 von 3.000 · clip.mov · Wellenform · 2 Fehler: FFmpeg fehlt"],
  ])("detail %j", (patch, text) => {
    expect(preparationDetail({ ...running, ...patch })).toBe(text);
  });

  it("the panel shows only while running, pause or resume by the pause flag, the bar by the file percentage", () => {
    expect(preparationPanel(idle)).toBeNull();
    const p = preparationPanel({ ...running, paused: true })!;
    expect([p.title, p.value, p.progressLabel, p.buttons.map((b) => b.label)]).toEqual([
      "Editor-Daten vorbereiten", null, "Fortschritt der aktuellen Datei", ["Fortsetzen", "Abbrechen"],
    ]);
    expect(preparationPanel({ ...running, file_percent: 30 })!.buttons[0].label).toBe("Pausieren");
    expect(preparationPanel({ ...running, file_percent: 30 })!.value).toBe(30);
  });

  it.each([
    [{ stage: "Abgebrochen", completed: 3, total: 10, submitted: 4 }, "Editor-Daten Vorbereitung abgebrochen: 3 von 10"],
    [{ submitted: 2, completed: 2, total: 2 }, "Editor-Daten an Dateiserver übergeben: 2 von 2"],
    [{ completed: 1500, total: 1500 }, "Editor-Daten vorbereitet: 1.500 von 1.500"],
    [{ completed: 5, total: 5, failed: 1, error: "Datei fehlt" }, "Editor-Daten vorbereitet: 5 von 5 · 1 Fehler: Datei fehlt"],
  ])("end text %j", (patch, text) => {
    expect(preparationEndText({ ...idle, ...patch })).toBe(text);
  });
});

describe("end of a preparation run", () => {
  it("is reported once after a running reply, and after a start by the view, never for idle replies", () => {
    const store = createEditorJobsStore(null);
    const shown: string[] = [];
    const apply = (s: EditorPreparationStatus) => applyPreparationStatus(store, null, s, (t) => shown.push(t));
    apply(idle);
    apply(running);
    apply({ ...idle, completed: 3, total: 3 });
    apply({ ...idle, completed: 3, total: 3 });
    expect(shown).toEqual(["Editor-Daten vorbereitet: 3 von 3"]);
    notePreparationStarted(store, { ...idle, total: 1 });
    apply({ ...idle, completed: 1, total: 1 });
    expect(shown).toEqual(["Editor-Daten vorbereitet: 3 von 3", "Editor-Daten vorbereitet: 1 von 1"]);
  });

  it("a poll that brings the same status leaves the store alone", () => {
    const store = createEditorJobsStore(null);
    let changes = 0;
    store.subscribe(() => changes++);
    applyPreparationStatus(store, null, running, () => {});
    applyPreparationStatus(store, null, { ...running }, () => {});
    expect(changes).toBe(1);
    applyPreparationStatus(store, null, { ...running, completed: running.completed + 1 }, () => {});
    expect([changes, store.get().preparation?.completed]).toEqual([2, running.completed + 1]);
  });

  it("a new run is remembered in storage and sets the filter back to the current run", () => {
    const storage = memory({ "lumarko-analysis-run": JSON.stringify({ id: "alt", sources: ["/a.mov"] }) });
    const store = createEditorJobsStore(storage);
    expect(store.get().rememberedRun).toEqual({ id: "alt", sources: ["/a.mov"] });
    store.set({ remoteFilter: "all" });
    applyPreparationStatus(store, storage, { ...running, run_id: "neu", sources: ["/b.mov"] }, () => {});
    expect(JSON.parse(storage.m.get("lumarko-analysis-run")!)).toEqual({ id: "neu", sources: ["/b.mov"] });
    expect(store.get().remoteFilter).toBe("current");
  });
});

const job = (over: Partial<RemoteEditorJob>): RemoteEditorJob => ({
  serverId: "s1", serverName: "NAS", key: "k", filename: "a.mov", sourcePath: "/m/a.mov", serverPath: "/srv/a.mov", state: "done",
  stage: "Fertig", percent: 0, imported: false, error: "", createdAt: null, ...over,
});

describe("remote job list", () => {
  const jobs = [
    job({ key: "1", sourcePath: "/m/run.mov", imported: true }),
    job({ key: "2", state: "queued" }),
    job({ key: "3", state: "done" }),
    job({ key: "4", state: "done", error: "Abbruch" }),
    job({ key: "5", state: "running", percent: 40, stage: "Analyse" }),
  ];
  it("the current run shows its sources, open jobs and errors; all or no run shows everything", () => {
    const run = { id: "r", sources: ["/m/run.mov"] };
    expect(shownRemoteJobs(jobs, "current", run).map((j) => j.key)).toEqual(["1", "2", "4", "5"]);
    expect(shownRemoteJobs(jobs, "all", run)).toHaveLength(5);
    expect(shownRemoteJobs(jobs, "current", null)).toHaveLength(5);
    expect(remoteSummary(jobs)).toBe("Serveranalysen · 2 offen · 1 lokal und auf Server verfügbar");
  });

  it.each([
    [job({ imported: true }), "Lokal und auf Server verfügbar"],
    [job({ state: "queued" }), "Wartet auf dem Server"],
    [job({ state: "running", stage: "Analyse", percent: 40 }), "Analyse · 40 %"],
    [job({ state: "failed", stage: "Fehler", error: "offline" }), "Fehler · offline"],
  ])("line of %j", (j, line) => {
    expect(remoteJobLine(j)).toBe(line);
  });
});

function fakeCore(replies: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const client = makeClient(async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const r = replies[cmd];
    if (!r) throw `Befehl noch nicht verfügbar: ${cmd}`;
    return (await r(args)) as T;
  });
  return { client, calls };
}

function fakeTimers() {
  const ticks = new Map<number, (() => void)[]>();
  const every = (fn: () => void, ms: number) => {
    ticks.set(ms, [...(ticks.get(ms) ?? []), fn]);
    return () => ticks.set(ms, (ticks.get(ms) ?? []).filter((f) => f !== fn));
  };
  const tick = (ms: number) => (ticks.get(ms) ?? []).forEach((f) => f());
  return { every, tick };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("server jobs poll and switch", () => {
  it("a failure sets the error line, a reply clears it; a slow request is never doubled", async () => {
    let release: () => void = () => {};
    let fail = true;
    const core = fakeCore({
      set_server_analyses_visible: () => null,
      remote_editor_jobs: () => {
        if (fail) throw "Befehl noch nicht verfügbar: remote_editor_jobs";
        return new Promise((r) => (release = () => r([job({})])));
      },
    });
    const store = createEditorJobsStore(null);
    const t = fakeTimers();
    let toggle: () => void = () => {};
    const stop = await startEditorPolls({
      client: core.client, store, storage: null, showStatus: () => {}, every: t.every,
      listen: async (event, cb) => {
        if (event === "toggle-server-analyses") toggle = () => cb({ payload: null as never });
        return () => {};
      },
    });
    await settle();
    expect(store.get().remoteError).toBe("Befehl noch nicht verfügbar: remote_editor_jobs");
    fail = false;
    t.tick(15000);
    t.tick(15000);
    await settle();
    expect(core.calls.filter((c) => c.cmd === "remote_editor_jobs")).toHaveLength(2);
    release();
    await settle();
    expect([store.get().remoteError, store.get().remoteJobs.length]).toEqual([null, 1]);
    toggle();
    expect(store.get().serverAnalysesVisible).toBe(false);
    expect(core.calls.filter((c) => c.cmd === "set_server_analyses_visible").map((c) => c.args.visible)).toEqual([true, false]);
    stop();
  });

  it("the switch comes from storage; anything but false counts as on, and each change is stored", async () => {
    expect(createEditorJobsStore(memory({ "lumarko-server-analyses-visible": "nein" })).get().serverAnalysesVisible).toBe(true);
    const storage = memory({ "lumarko-server-analyses-visible": "false" });
    const store = createEditorJobsStore(storage);
    const statuses: string[] = [];
    const core = fakeCore({ remote_editor_jobs: () => [] });
    let toggle: () => void = () => {};
    await startEditorPolls({
      client: core.client, store, storage, showStatus: (s) => statuses.push(s), every: fakeTimers().every,
      listen: async (_e, cb) => ((toggle = () => cb({ payload: null as never })), () => {}),
    });
    expect(core.calls.find((c) => c.cmd === "set_server_analyses_visible")?.args).toEqual({ visible: false });
    toggle();
    await settle();
    expect(storage.m.get("lumarko-server-analyses-visible")).toBe("true");
    expect(statuses).toEqual(["Befehl noch nicht verfügbar: set_server_analyses_visible", "Befehl noch nicht verfügbar: set_server_analyses_visible"]);
  });
});

describe("while a preparation runs", () => {
  it("asks for its status and reports media use only then; its start and end come as events", async () => {
    let status = idle;
    const core = fakeCore({
      editor_preparation_status: () => status,
      editor_preparation_activity: () => null,
      set_server_analyses_visible: () => null,
      remote_editor_jobs: () => [],
    });
    const store = createEditorJobsStore(null);
    const t = fakeTimers();
    let event: (s: EditorPreparationStatus) => void = () => {};
    const shown: string[] = [];
    const stopPolls = await startEditorPolls({
      client: core.client, store, storage: null, showStatus: (s) => shown.push(s), every: t.every,
      listen: async (name, cb) => {
        if (name === "editor-preparation-progress") event = (s) => cb({ payload: s as never });
        return () => {};
      },
    });
    let busy = false;
    const stopReport = startActivityReport(core.client, () => busy, store, t.every);
    await settle();
    const asked = (cmd: string) => core.calls.filter((c) => c.cmd === cmd).length;
    // Idle: the first status only, no beat at all.
    t.tick(750);
    t.tick(1000);
    expect([asked("editor_preparation_status"), asked("editor_preparation_activity")]).toEqual([1, 0]);
    // A run started elsewhere: polls and reports follow the event.
    status = running;
    event(running);
    busy = true;
    t.tick(750);
    t.tick(1000);
    await settle();
    expect([asked("editor_preparation_status"), core.calls.filter((c) => c.cmd === "editor_preparation_activity").map((c) => c.args.busy)])
      .toEqual([2, [false, true]]);
    // Media events do not bubble; only a capture listener on the document hears them.
    const video = document.createElement("video");
    document.body.append(video);
    video.dispatchEvent(new Event("play", { bubbles: false }));
    expect(asked("editor_preparation_activity")).toBe(3);
    // The end stops both, and its text is shown once.
    status = { ...idle, stage: "Fertig", completed: 3, total: 3 };
    event(status);
    t.tick(750);
    t.tick(1000);
    video.dispatchEvent(new Event("pause", { bubbles: false }));
    await settle();
    expect([asked("editor_preparation_status"), asked("editor_preparation_activity"), shown]).toEqual([2, 3, ["Editor-Daten vorbereitet: 3 von 3"]]);
    // A run the view starts itself; stopping then sends one last idle report.
    notePreparationStarted(store, running);
    stopReport();
    stopPolls();
    t.tick(750);
    t.tick(1000);
    expect(core.calls.filter((c) => c.cmd === "editor_preparation_activity").map((c) => c.args.busy)).toEqual([false, true, true, true, false]);
    video.remove();
  });
});
