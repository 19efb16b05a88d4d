// While a dialog or message stands above the viewer's layers, their key handlers rest and the
// dialog takes Escape and Enter; a question its layer answers itself leaves the keys below.
import { act, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { expect, it } from "vitest";
import { createRoot } from "../testing/roots";
import { MessageDialog } from "./Dialogs";
import { FrameStepper, useFrameStepKeys } from "./frameStepper";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Set while the message is open: closes it, as the main view's keys do with Escape, in a listener
// that comes before the viewer's.
let closeMessage: (() => void) | null = null;
document.addEventListener("keydown", (e) => {
  if (e.key !== "Escape" || !closeMessage) return;
  e.preventDefault();
  flushSync(() => closeMessage!());
}, true);

function Layer(p: { seen: string[]; message: boolean; below: boolean }) {
  const [open, setOpen] = useState(p.message);
  closeMessage = open ? () => setOpen(false) : null;
  const keys = useRef((e: KeyboardEvent) => void p.seen.push(e.key));
  const stepper = useMemo(() => new FrameStepper({ position: () => 0, lookup: async () => 0, apply: () => {}, fail: () => {} }), []);
  useFrameStepKeys(keys, stepper);
  return (
    <div className="viewer" role="dialog" aria-modal="true" tabIndex={-1}>
      {open && <MessageDialog text="Das Format mpg kann nicht dargestellt werden." onClose={() => setOpen(false)} />}
      {p.below && <div role="dialog" aria-modal="true" data-keys-below="" />}
    </div>
  );
}

async function mount(message: boolean, below = false) {
  const seen: string[] = [];
  const el = document.createElement("div");
  document.body.append(el);
  await act(async () => createRoot(el).render(<Layer seen={seen} message={message} below={below} />));
  const press = (key: string, target: Element = document.body) =>
    act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { key, code: key, bubbles: true, cancelable: true })));
  return { el, seen, press };
}

it("a message above the viewer takes every key; the Escape that closes it does not reach the viewer", async () => {
  const { el, seen, press } = await mount(true);
  const ok = el.querySelector<HTMLButtonElement>(".message-dialog-panel button")!;
  expect(document.activeElement).toBe(ok);
  for (const [key, target] of [["ArrowRight", ok], ["ArrowLeft", document.body], [" ", el.querySelector(".viewer")!]] as const)
    await press(key, target);
  expect(seen).toEqual([]);
  await press("Escape", document.body);
  expect(el.querySelector(".message-dialog-panel")).toBeNull();
  expect(seen).toEqual([]);
  await press("ArrowRight");
  expect(seen).toEqual(["ArrowRight"]);
});

it("Enter on the message closes it once, and keys reach the viewer only after that", async () => {
  const { el, seen, press } = await mount(true);
  await press("Enter", el.querySelector(".message-dialog-panel button")!);
  expect(el.querySelector(".message-dialog-panel")).toBeNull();
  expect(seen).toEqual([]);
  await press("ArrowLeft");
  expect(seen).toEqual(["ArrowLeft"]);
});

it("a question whose keys the layer answers itself leaves them to the layer", async () => {
  const { seen, press } = await mount(false, true);
  await press("Enter");
  expect(seen).toEqual(["Enter"]);
});
