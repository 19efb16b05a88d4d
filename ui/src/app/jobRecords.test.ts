// Which progress record the view keeps when events and replies of a job cross.
import { describe, expect, it } from "vitest";
import type { JobProgress } from "../api/types";
import { applyJobEvent, askJobProgress, askJobSnapshots, expectJobRun, takesOver } from "./jobRecords";
import { createMainStore } from "./mainState";

const rec = (patch: Partial<JobProgress> = {}): JobProgress => ({
  running: true, cancelled: false, root: "/m/A", discovered: 5, processed: 2, imported: 2, skipped: 0, failed: 0,
  current_file: null, current_asset_id: null, unreadable_paths: [], message: "Import", ...patch,
});
const ended = rec({ running: false, processed: 5, imported: 5, message: "Fertig" });
const plain = { expectingRun: false, askedBeforeEnd: false };

describe("the newer record wins", () => {
  it.each([
    ["anything over nothing", null, rec(), plain, true],
    ["progress over progress", rec(), rec({ processed: 3 }), plain, true],
    ["an end over progress", rec(), ended, plain, true],
    ["an end even when asked before an earlier end", ended, ended, { ...plain, askedBeforeEnd: true }, true],
    ["not the start copy of a run that has ended", ended, rec({ discovered: 0, processed: 0, message: "Ordner wird durchsucht …" }), plain, false],
    ["not progress of the same run after its end", ended, rec({ processed: 4 }), plain, false],
    ["not a reply asked before the end arrived", rec(), rec({ processed: 4 }), { ...plain, askedBeforeEnd: true }, false],
    ["a run of another folder", ended, rec({ root: "/m/B", processed: 0 }), plain, true],
    ["a run further on than the end", ended, rec({ discovered: 9, processed: 6 }), plain, true],
    ["a run without a folder (thumbnails) after an end", rec({ root: null, running: false }), rec({ root: null, processed: 0 }), plain, true],
    ["a run the view has just started on the same folder", ended, rec({ discovered: 0, processed: 0 }), { ...plain, expectingRun: true }, true],
  ] as const)("%s", (_, current, next, arrival, taken) => {
    expect(takesOver(current, next, arrival)).toBe(taken);
  });
});

describe("events and replies through the store", () => {
  it("a snapshot asked while the import ran and answered after its end event is dropped", async () => {
    const store = createMainStore();
    applyJobEvent(store, "import", rec());
    let answer: (p: JobProgress) => void = () => {};
    const asked = askJobProgress(store, "import", () => new Promise((r) => (answer = r)));
    expect(applyJobEvent(store, "import", ended)).toBe(true);
    answer(rec({ processed: 4 }));
    expect(await asked).toBe(false);
    expect(store.get().jobs.import).toEqual(ended);
    // A poll asked after the end is taken as it is.
    expect(await askJobProgress(store, "import", async () => ended)).toBe(true);
  });

  it("a start by the view takes the new run of the same folder, once", async () => {
    const store = createMainStore();
    applyJobEvent(store, "import", ended);
    expectJobRun(store, "import");
    expect(applyJobEvent(store, "import", rec({ discovered: 0, processed: 0 }))).toBe(true);
    expect(applyJobEvent(store, "import", ended)).toBe(true);
    expect(applyJobEvent(store, "import", rec({ discovered: 0, processed: 0 }))).toBe(false);
    expect(store.get().jobs.import?.running).toBe(false);
  });

  it("snapshots asked together land in one change, without the failed one and the one an end overtook", async () => {
    const store = createMainStore();
    applyJobEvent(store, "analysis", rec({ root: null }));
    let changes = 0;
    store.subscribe(() => changes++);
    let answerAnalysis: (p: JobProgress) => void = () => {};
    const asked = askJobSnapshots(store, [
      ["import", async () => ended],
      ["thumbnail", async () => rec({ root: null, running: false })],
      ["location", async () => Promise.reject("Befehl noch nicht verfügbar: location_address_progress")],
      ["analysis", () => new Promise((r) => (answerAnalysis = r))],
    ]);
    const analysisEnd = rec({ root: null, running: false, message: "Fertig" });
    applyJobEvent(store, "analysis", analysisEnd);
    answerAnalysis(rec({ root: null, processed: 3 }));
    await asked;
    const s = store.get();
    expect([changes, s.jobs.import, s.jobs.thumbnail?.running, s.jobs.location, s.jobs.analysis]).toEqual([2, ended, false, null, analysisEnd]);
    expect([s.jobClock.ends.import, s.jobClock.ends.thumbnail, s.jobClock.ends.analysis]).toEqual([1, 1, 1]);
  });
});
