// "Öffnen mit" against the real core: the grid menu offers the desktop's programs for the file's
// type (its default marked) and the user's own program from the preferences, and each entry
// starts its program with the file's path.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

describe("open with", () => {
  let home, bridge, ui, folder, calls, script;
  const lastPayload = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
  const status = () => ui.page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  // Each start of the script leaves its arguments, one a line, in a file of its own.
  const started = () => readdirSync(calls).filter((n) => n.endsWith(".txt")).map((n) => readFileSync(join(calls, n), "utf8"));

  before(async () => {
    home = freshHome();
    folder = join(home.env.HOME, "Bilder");
    calls = join(home.dir, "calls");
    mkdirSync(folder);
    mkdirSync(calls);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64", "-frames:v", "1", join(folder, "Strand Tag 1.png")]);
    script = join(home.dir, "eigenes-programm");
    writeFileSync(script, `#!/bin/sh\nout=${calls}/$$\nfor a in "$@"; do printf '%s\\n' "$a"; done > "$out.tmp"\nmv "$out.tmp" "$out.txt"\n`);
    chmodSync(script, 0o755);
    // The desktop: one program for PNG pictures, the default for them; the MIME database is the system's.
    const share = join(home.dir, "share");
    mkdirSync(join(home.env.XDG_DATA_HOME, "applications"), { recursive: true });
    mkdirSync(share);
    symlinkSync("/usr/share/mime", join(share, "mime"));
    writeFileSync(join(home.env.XDG_DATA_HOME, "applications", "betrachter.desktop"),
      `[Desktop Entry]\nType=Application\nName=Betrachter\nExec=${script} --vom-desktop %F\nMimeType=image/png;\n`);
    writeFileSync(join(home.env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\nimage/png=betrachter.desktop\n");
    bridge = await startBridge(home, { env: { XDG_DATA_DIRS: share, XDG_CONFIG_DIRS: join(home.dir, "etc") } });
    ui = await openPage(bridge);
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await ui.page.locator(".empty-state button").click();
    await until(async () => (await lastPayload("import-progress"))?.running === false && (await lastPayload("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await ui.page.locator(".status-count", { hasText: "Gesamt: 1" }).waitFor({ timeout: 20000 });
    await expectNoMessage(ui.page);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("starts the desktop's program and the user's own with the file, asking for no output watch", async () => {
    const page = ui.page;
    // The user's own program, added under Voreinstellungen › Sonstige.
    await bridge.menu("open_preferences");
    const prefs = page.getByRole("dialog", { name: "Voreinstellungen" });
    await prefs.locator(".preferences-tabs button", { hasText: "Sonstige" }).click();
    await bridge.dialogAnswer(script);
    await prefs.getByRole("button", { name: "+ App hinzufügen…" }).click();
    await prefs.locator(".open-with-app-entry", { hasText: "eigenes-programm" }).waitFor();
    await page.keyboard.press("Escape");
    await prefs.waitFor({ state: "detached" });

    const openMenu = async () => {
      await page.locator('.asset-card[data-index="0"]').click({ button: "right" });
      await page.locator(".grid-context-menu button", { hasText: "Öffnen mit" }).first().hover();
      await page.locator(".context-submenu-portal button", { hasText: "eigenes-programm" }).waitFor();
    };
    await openMenu();
    const entries = await page.locator(".context-submenu-portal button").allInnerTexts();
    assert.deepEqual(entries, ["Betrachter (Standard)", "eigenes-programm"]);
    await page.screenshot({ path: artifact("open-with-menu") });

    const file = join(folder, "Strand Tag 1.png");
    await page.locator(".context-submenu-portal button", { hasText: "eigenes-programm" }).click();
    await until(async () => started().length === 1, { timeout: 10000, what: "the user's program" });
    assert.deepEqual(started(), [`${file}\n`]);
    assert.equal(await status(), "Geöffnet mit eigenes-programm");

    await page.locator(".grid-context-click-shield").click().catch(() => {});
    await openMenu();
    await page.locator(".context-submenu-portal button", { hasText: "Betrachter" }).click();
    await until(async () => started().length === 2, { timeout: 10000, what: "the desktop's program" });
    assert.ok(started().includes(`--vom-desktop\n${file}\n`), JSON.stringify(started()));
    assert.equal(await status(), "Geöffnet mit Betrachter");

    const sent = (await bridge.timeline()).filter((e) => e.cmd === "open_assets_with").map((e) => e.args);
    assert.deepEqual(sent.map((a) => [a.appName, a.watchOutputs]), [[script, false], ["betrachter.desktop", false]]);
  });
});
