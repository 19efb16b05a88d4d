// The journal of refused commands: which refusals count as the user's, and when one counts as shown.
import { describe, expect, it } from "vitest";
import type { Invoke } from "../shell/core";
import { journaled, noteUserInput, refusals, userStartMs } from "./failureJournal";

const refusing: Invoke = async (cmd) => {
  throw `${cmd} abgelehnt`;
};
const settle = () => new Promise((r) => setTimeout(r, 20));

describe("the failure journal", () => {
  it("notes refusals of commands sent soon after a user input, not those of background calls", async () => {
    const call = journaled(refusing);
    noteUserInput(performance.now() - userStartMs - 1000);
    await expect(call("import_progress")).rejects.toBe("import_progress abgelehnt");
    expect(refusals().map((r) => r.cmd)).not.toContain("import_progress");
    noteUserInput();
    await expect(call("start_import")).rejects.toBe("start_import abgelehnt");
    expect(refusals()[refusals().length - 1]).toMatchObject({ cmd: "start_import", text: "start_import abgelehnt", shown: false });
  });

  it("counts a refusal as shown once its text is on the page, in a text or in a field's value", async () => {
    const call = journaled(refusing);
    noteUserInput();
    await expect(call("rename_collection")).rejects.toBe("rename_collection abgelehnt");
    await expect(call("delete_collection")).rejects.toBe("delete_collection abgelehnt");
    await settle();
    expect(refusals().slice(-2).map((r) => r.shown)).toEqual([false, false]);
    const status = document.createElement("textarea");
    document.body.append(status);
    status.value = "Umbenennen: rename_collection abgelehnt";
    // A field's value is no mutation: the next change of the page finds it.
    document.body.append(document.createElement("span"));
    await settle();
    expect(refusals().slice(-2).map((r) => r.shown)).toEqual([true, false]);
    const line = document.createElement("p");
    line.textContent = "delete_collection abgelehnt";
    document.body.append(line);
    await settle();
    expect(refusals()[refusals().length - 1]?.shown).toBe(true);
  });
});
