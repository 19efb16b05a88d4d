// The page root: the media access gate comes first, its failure is final, full=1 picks the full window.
import { act } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, expect, it } from "vitest";
import { Root } from "./Root";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const idle = { running: false, cancelled: false, root: null, discovered: 0, processed: 0, imported: 0, skipped: 0, failed: 0, current_file: null, current_asset_id: null, unreadable_paths: [], message: "Bereit" };
const replies: Record<string, unknown> = {
  initialize_app: null,
  media_server_base: "http://127.0.0.1:1/t/",
  catalog_info: { name: "Hauptkatalog", path: "/x/catalog.sqlite3", saved_path: null },
  catalog_stats: { asset_count: 0, collection_count: 0, total_bytes: 0, total_duration_seconds: 0 },
  catalog_cleanup: { assetIds: [], errors: [] },
  missing_media_components: [],
  import_progress: idle,
  thumbnail_progress: idle,
};

function shell(answer: (cmd: string) => { ok: boolean; reply: unknown }) {
  const calls: string[] = [];
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  window.webkit = {
    messageHandlers: {
      lumarko: {
        postMessage: async (m) => {
          const cmd = (m as { cmd: string }).cmd;
          // Page-side window operations are the shell's, not the core's.
          if (cmd.startsWith("plugin:")) return JSON.stringify({ ok: true, reply: null });
          calls.push(cmd);
          if (cmd === "media_server_base") await gate;
          return JSON.stringify(answer(cmd));
        },
      },
    },
  };
  return { calls, release };
}

const fromTable = (cmd: string) => (cmd in replies ? { ok: true, reply: replies[cmd] } : { ok: false, reply: `Befehl noch nicht verfügbar: ${cmd}` });

// Every root is unmounted after its test, so no late update runs once the page environment is gone.
const mounted: ReactRoot[] = [];

async function render(search = "") {
  window.history.replaceState(null, "", `/index.html${search}`);
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  mounted.push(root);
  await act(async () => root.render(<Root />));
  return el;
}

afterEach(async () => {
  await act(async () => mounted.splice(0).forEach((r) => r.unmount()));
  // A start-up chain of an unmounted view may still be on its way: its next command waits for
  // ever here instead of reaching the next test's shell.
  window.webkit = { messageHandlers: { lumarko: { postMessage: () => new Promise<never>(() => {}) } } };
  await act(async () => new Promise((r) => setTimeout(r, 10)));
  document.body.innerHTML = "";
  delete window.webkit;
});

it("waits for media access, then starts the main view after initialize_app and media_server_base", async () => {
  const { calls, release } = shell(fromTable);
  const el = await render();
  expect(el.querySelector("[role=status]")?.textContent).toBe("Medienzugriff wird vorbereitet …");
  await act(async () => release());
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  expect(calls.slice(0, 3)).toEqual(["initialize_app", "media_server_base", "missing_media_components"]);
  expect(el.querySelector(".sidebar-catalog-name")?.textContent).toBe("Hauptkatalog");
});

it("keeps the media server's error text and sends nothing further", async () => {
  const { calls, release } = shell((cmd) => (cmd === "media_server_base" ? { ok: false, reply: "Address already in use" } : fromTable(cmd)));
  const el = await render();
  await act(async () => release());
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  expect(el.textContent).toBe("Address already in use");
  expect(calls).toEqual(["initialize_app", "media_server_base"]);
});

it.each([
  ["?full=1", true],
  ["?full=0", false],
  ["", false],
])("page address %j shows the full window: %s", async (search, full) => {
  const { release } = shell(fromTable);
  const el = await render(search);
  expect(el.querySelector(".full-window, .app-shell")).toBeNull();
  await act(async () => release());
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  expect(el.querySelector(".full-window") !== null).toBe(full);
  expect(el.querySelector(".app-shell") !== null).toBe(!full);
});
