// An import that meets a folder it may not read: the progress stack keeps its end text after the
// import, lists the folder on request and goes when closed. Root reads any folder, so as root the
// bridge runs as nobody in a home of nobody's.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, freshHome, openPage, settleStart, startBridge, untilWorkEnds } from "./harness.mjs";

const build = process.env.LUMARKO_BUILD ?? new URL("../../build", import.meta.url).pathname;

function chownTree(path, uid, gid) {
  execFileSync("chown", ["-R", `${uid}:${gid}`, path]);
}

describe("an import with an unreadable folder", () => {
  let home, bridge, ui, folder;
  before(async () => {
    home = freshHome();
    folder = join(home.env.HOME, "Bilder");
    mkdirSync(join(folder, "Gesperrt"), { recursive: true });
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24", "-frames:v", "1", join(folder, "a.png")]);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24", "-frames:v", "1", join(folder, "Gesperrt", "b.png")]);
    let program;
    if (process.getuid() === 0) {
      chmodSync(home.dir, 0o755);
      chownTree(home.dir, 65534, 65534);
      program = join(home.dir, "bridge-as-nobody");
      writeFileSync(program, `#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups "${join(build, "lumarko-ui-bridge")}" "$@"\n`, { mode: 0o755 });
    }
    chmodSync(join(folder, "Gesperrt"), 0);
    bridge = await startBridge(home, program ? { program } : {});
    ui = await openPage(bridge);
    await settleStart(ui, bridge);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    if (folder) chmodSync(join(folder, "Gesperrt"), 0o755);
    home?.cleanup();
  });

  it("says how many could not be read and shows them", async () => {
    const page = ui.page;
    await bridge.clear();
    await bridge.dialogAnswer(folder);
    await page.locator(".empty-state button").click();
    const ended = async () => (await bridge.timeline()).some((e) => e.line?.event === "import-progress" && !e.line.payload.running);
    const reports = async () => (await bridge.timeline()).filter((e) => e.line?.event?.endsWith("-progress")).length;
    await untilWorkEnds(ended, reports, { what: "the end of the import" });
    const panel = page.locator(".import-unreadable");
    await panel.waitFor({ timeout: 10000 });
    assert.match(await panel.locator("strong").innerText(), /; 1 Ordner konnte nicht gelesen werden$/);
    await page.screenshot({ path: artifact("import-unreadable") });
    await panel.getByRole("button", { name: "Nicht lesbare anzeigen" }).click();
    assert.deepEqual(await panel.locator(".import-unreadable-list li").allInnerTexts(), [join(folder, "Gesperrt")]);
    await page.screenshot({ path: artifact("import-unreadable-list") });
    await panel.getByRole("button", { name: "Schließen" }).click();
    await panel.waitFor({ state: "detached", timeout: 5000 });
  });
});
