// The cut editor's undo and redo: each step keeps the whole state before and after it under its
// label; a step that changes nothing is not kept, and a new step drops what could be redone.
export const nothingToUndoText = "Keine weitere Schnittaktion in dieser Ansicht";

interface Entry<S> {
  label: string;
  before: S;
  after: S;
}

export class EditHistory<S> {
  private undos: Entry<S>[] = [];
  private redos: Entry<S>[] = [];

  /** Keeps the step; false when before and after are the same. */
  record(label: string, before: S, after: S): boolean {
    if (JSON.stringify(before) === JSON.stringify(after)) return false;
    this.undos.push({ label, before, after });
    this.redos = [];
    return true;
  }

  /** The state to return to and the notice that says so; only the notice when there is no step. */
  step(back: boolean): { state: S; notice: string } | { notice: string } {
    const entry = (back ? this.undos : this.redos).pop();
    if (!entry) return { notice: nothingToUndoText };
    (back ? this.redos : this.undos).push(entry);
    return { state: back ? entry.before : entry.after, notice: `${back ? "Rückgängig" : "Wiederholt"}: ${entry.label}` };
  }
}
