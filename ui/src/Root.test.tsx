// The page root: initialize_app comes before every other command; failures can be retried.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it } from "vitest";
import { Root } from "./Root";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function shell(answer: (cmd: string) => { ok: boolean; reply: unknown }) {
  const calls: string[] = [];
  window.webkit = {
    messageHandlers: {
      lumarko: {
        postMessage: async (m) => {
          const cmd = (m as { cmd: string }).cmd;
          calls.push(cmd);
          return JSON.stringify(answer(cmd));
        },
      },
    },
  };
  return calls;
}

async function render() {
  const el = document.createElement("div");
  document.body.append(el);
  await act(async () => createRoot(el).render(<Root />));
  await act(async () => {});
  return el;
}

afterEach(() => {
  document.body.innerHTML = "";
  delete window.webkit;
});

it("initialises first and then shows the catalogue name", async () => {
  const calls = shell((cmd) => (cmd === "catalog_info" ? { ok: true, reply: { name: "Hauptkatalog" } } : { ok: true, reply: null }));
  const el = await render();
  expect(calls).toEqual(["initialize_app", "catalog_info"]);
  expect(el.textContent).toBe("Hauptkatalog");
});

it("shows the error text unchanged and tries again on request", async () => {
  let fail = true;
  const calls = shell((cmd) =>
    cmd === "initialize_app" && fail ? { ok: false, reply: "App-Initialisierung ist gesperrt." } : { ok: true, reply: { name: "K" } },
  );
  const el = await render();
  expect(el.querySelector("[role=alert]")?.textContent).toBe("App-Initialisierung ist gesperrt.");
  expect(calls).toEqual(["initialize_app"]);
  fail = false;
  await act(async () => el.querySelector("button")!.click());
  await act(async () => {});
  expect(el.textContent).toBe("K");
});
