// While a modal dialog or message is open, only it takes keys. The viewer is a modal layer too,
// but the dialogs it opens stand above it, so it does not count here; nor does a question whose
// keys the layer below answers itself (`data-keys-below`). Handlers of the layers below (viewer,
// full window, editor, slideshow) ask `keyForModal` before acting on a key.

const modalSelector = "[aria-modal='true']:not(.viewer):not([data-keys-below])";

/** A dialog or message stands above the page's layers. */
export function modalOpen(doc: Document = document): boolean {
  return doc.querySelector(modalSelector) !== null;
}

/** `el` is the dialog shown last, the one that takes the keys when dialogs stack. */
export function isTopModal(el: Element | null, doc: Document = document): boolean {
  if (!el) return false;
  const all = doc.querySelectorAll(modalSelector);
  return all.length > 0 && all[all.length - 1] === el;
}

// A key pressed while a dialog was open stays the dialog's even once the dialog closed on it
// (Escape, Enter): the layers below listen after the dialog has gone from the page.
const pressedUnderModal = new WeakSet<Event>();
if (typeof window !== "undefined")
  for (const type of ["keydown", "keyup"]) window.addEventListener(type, (e) => void (modalOpen() && pressedUnderModal.add(e)), true);

/** The key belongs to a dialog: one is open, or was when the key was pressed. */
export function keyForModal(e: Event): boolean {
  return pressedUnderModal.has(e) || modalOpen();
}
