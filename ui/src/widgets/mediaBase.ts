// The media base address, fixed for the life of the page once the gate has it.
import { createContext, useContext } from "react";

export const MediaBaseContext = createContext("");

export function useMediaBase(): string {
  return useContext(MediaBaseContext);
}
