// The offer to prune backups against the real core: with four real backups the automatic check
// asks once per view, and saving before a switch backs up, asks again and keeps three.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, pageInvoke, settleStart, startBridge, until } from "./harness.mjs";

describe("backup pruning", () => {
  let home, bridge, ui, bilder;
  const page = () => ui.page;
  const calls = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd);
  const dialog = (name) => page().getByRole("dialog", { name });
  const invoke = (cmd, args) => pageInvoke(page(), cmd, args);
  const jobsEnded = () =>
    until(async () => (await page().locator(".progress-stack .progress-panel").filter({ has: page().locator("button") }).count()) === 0,
      { what: "jobs ended", timeout: 60000 });

  before(async () => {
    home = freshHome();
    bilder = join(home.env.HOME, "Bilder");
    mkdirSync(bilder);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-frames:v", "5", join(bilder, "b%03d.jpg")]);
    bridge = await startBridge(home);
    ui = await openPage(bridge, { storage: { "lumarko-folder-default-collapse-v1": "1" } });
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(bilder);
    await page().locator(".empty-state button").click();
    await page().locator(".status-count", { hasText: "Gesamt: 5" }).waitFor({ timeout: 60000 });
    await jobsEnded();
    await expectNoMessage(page());
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("asks once with four backups, and after 'Speichern' before a switch prunes to three", async () => {
    // Backups are named by the second they were made in.
    const made = [];
    for (let i = 0; i < 4; i++) {
      if (i > 0) await new Promise((r) => setTimeout(r, 1100));
      const r = await invoke("create_catalog_backup");
      assert.equal(r.ok, true, JSON.stringify(r));
      made.push(r.reply);
    }
    const folder = dirname(made[0]);
    const prefix = basename(made[0]).replace(/\d{8}-\d{6}\.sqlite3$/, "");
    const backups = () => readdirSync(folder).filter((f) => f.startsWith(prefix) && f.endsWith(".sqlite3"));
    assert.equal(backups().length, 4);

    // A new view runs the automatic check once its start order has run.
    await bridge.clear();
    await page().reload();
    await settleStart(ui, bridge).catch(() => {});
    const offer = dialog("Sicherheitskopien: Hauptkatalog");
    await offer.waitFor({ timeout: 30000 });
    assert.match(await offer.innerText(), /Es gibt inzwischen 4 Sicherheitskopien für den Katalog „Hauptkatalog“ \(noch ohne gespeicherte Katalogdatei\)\./);
    await page().screenshot({ path: artifact("backups-prune-offer") });
    await offer.getByRole("button", { name: "Alle behalten" }).click();
    await offer.waitFor({ state: "detached" });
    assert.equal(backups().length, 4);

    // A reload of the same view asks no more.
    await page().locator(`.tree-row[data-folder-path="${bilder}"]`).click({ button: "right" });
    await page().locator(".grid-context-menu").getByRole("menuitem", { name: "Aktualisieren", exact: true }).click();
    await jobsEnded();
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await offer.count(), 0);
    assert.equal((await calls("prune_catalog_backups_to_three")).length, 0);

    // Saving before a switch makes a fifth backup and asks again.
    await new Promise((r) => setTimeout(r, 1100));
    await bridge.dialogAnswer(join(home.env.HOME, "Haupt.sqlite"));
    await bridge.menu("new_catalog");
    const prompt = dialog("Neuer Katalog");
    await prompt.locator("input").fill("Reise");
    await prompt.getByRole("button", { name: "Erstellen" }).click();
    await dialog("Katalog vor dem Wechsel speichern").getByRole("button", { name: "Speichern" }).click();
    await offer.waitFor();
    assert.match(await offer.innerText(), /Es gibt inzwischen 5 Sicherheitskopien/);
    assert.equal(backups().length, 5);
    await offer.getByRole("button", { name: "Älteste löschen" }).click();
    await until(async () => (await calls("prune_catalog_backups_to_three")).length === 1, { what: "prune" });
    assert.deepEqual((await calls("prune_catalog_backups_to_three"))[0].args, { backupPrefix: prefix });
    await until(() => backups().length === 3, { what: "three backups" });
    // The newest three stay.
    assert.deepEqual(backups().sort(), [...made.slice(2).map((p) => basename(p)), ...backups().filter((f) => !made.map((p) => basename(p)).includes(f))].sort());
    await until(async () => (await calls("new_catalog")).length === 1, { what: "the switch" });
  });
});
