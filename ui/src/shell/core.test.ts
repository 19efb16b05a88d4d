// The page library against a stand-in for the shell's message handler and event global.
import { afterEach, describe, expect, it, vi } from "vitest";
import { convertFileSrc, createWebviewWindow, emitTo, getCurrentWindow, invoke, listen, newRequestId } from "./core";

function installShell(answer: (msg: { cmd: string; args: unknown }) => unknown) {
  let sink: ((name: string, payload: unknown) => void) | null = null;
  const buffered: [string, unknown][] = [];
  window.webkit = { messageHandlers: { lumarko: { postMessage: async (m) => answer(m as never) } } };
  window.__LUMARKO_IPC__ = {
    event: (name, payload) => (sink ? sink(name, payload) : buffered.push([name, payload])),
    attach: (fn) => {
      sink = fn;
      buffered.splice(0).forEach(([n, p]) => fn(n, p));
    },
  };
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("resolves with the reply and rejects with the error text unchanged", async () => {
    installShell((m) =>
      m.cmd === "catalog_info"
        ? JSON.stringify({ ok: true, reply: { name: "Hauptkatalog" } })
        : JSON.stringify({ ok: false, reply: `Command ${m.cmd} not found` }),
    );
    await expect(invoke("catalog_info")).resolves.toEqual({ name: "Hauptkatalog" });
    await expect(invoke("list_assetz")).rejects.toBe("Command list_assetz not found");
  });

  it("sends the command name and the argument object", async () => {
    const seen = vi.fn(() => JSON.stringify({ ok: true, reply: null }));
    installShell(seen);
    await invoke("choose_folder", { initialDirectory: null });
    expect(seen).toHaveBeenCalledWith({ cmd: "choose_folder", args: { initialDirectory: null } });
  });

  it("fails with a German text without the shell", async () => {
    await expect(invoke("initialize_app")).rejects.toThrow("Die Verbindung zum Programm fehlt.");
  });
});

describe("listen", () => {
  it("delivers events in order, including ones raised before the first listener, until unlistened", async () => {
    installShell(() => null);
    window.__LUMARKO_IPC__!.event("save-catalog", null);
    const got: string[] = [];
    const stop = await listen("save-catalog", (e) => got.push(`${e.event}:${JSON.stringify(e.payload)}`));
    window.__LUMARKO_IPC__!.event("save-catalog", { n: 2 });
    window.__LUMARKO_IPC__!.event("other", null);
    stop();
    window.__LUMARKO_IPC__!.event("save-catalog", 3);
    expect(got).toEqual(["save-catalog:null", 'save-catalog:{"n":2}']);
  });
});

describe("convertFileSrc", () => {
  it("encodes the whole path as one component", () => {
    expect(convertFileSrc("/home/u/Bilder/a b#1.jpg")).toBe("asset://localhost/%2Fhome%2Fu%2FBilder%2Fa%20b%231.jpg");
  });
});

describe("window operations", () => {
  it("name the window by its label and send the shell's argument forms", async () => {
    const seen: unknown[] = [];
    installShell((m) => {
      seen.push(m);
      return JSON.stringify({ ok: true, reply: null });
    });
    window.__LUMARKO_IPC_LABEL__ = "full";
    const w = getCurrentWindow();
    await w.setFocus();
    await w.setFullscreen(true);
    await emitTo("main", "full-window-close-grid");
    await createWebviewWindow("full", { url: "index.html?full=1", fullscreen: true });
    delete window.__LUMARKO_IPC_LABEL__;
    expect(seen).toEqual([
      { cmd: "plugin:window|set_focus", args: { label: "full" } },
      { cmd: "plugin:window|set_fullscreen", args: { label: "full", value: true } },
      { cmd: "plugin:event|emit_to", args: { target: "main", event: "full-window-close-grid", payload: null } },
      { cmd: "plugin:webview|create_webview_window", args: { label: "full", url: "index.html?full=1", fullscreen: true } },
    ]);
  });

  it("request ids are fresh UUIDs", () => {
    const a = newRequestId();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newRequestId()).not.toBe(a);
  });
});
