// The undo history: two stacks of labelled entries; failures drop the entry.
import { errorText } from "../api/client";

export interface UndoEntry {
  label: string;
  undo: () => Promise<void> | void;
  redo: () => Promise<void> | void;
}

export class UndoHistory {
  private undoStack: UndoEntry[] = [];
  private redoStack: UndoEntry[] = [];
  constructor(private readonly status: (text: string) => void) {}

  push(entry: UndoEntry) {
    this.undoStack.push(entry);
    this.redoStack = [];
    this.status(entry.label);
  }

  async undo() {
    const entry = this.undoStack.pop();
    if (!entry) return this.status("Nichts rückgängig zu machen");
    try {
      await entry.undo();
    } catch (e) {
      return this.status(errorText(e));
    }
    this.redoStack.push(entry);
    this.status(`Rückgängig: ${entry.label}`);
  }

  async redo() {
    const entry = this.redoStack.pop();
    if (!entry) return this.status("Nichts zu wiederholen");
    try {
      await entry.redo();
    } catch (e) {
      return this.status(errorText(e));
    }
    this.undoStack.push(entry);
    this.status(`Wiederholt: ${entry.label}`);
  }

  clear() {
    this.undoStack = [];
    this.redoStack = [];
  }
}
