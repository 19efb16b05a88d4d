// Shared set-up of the Vitest files: mounted React roots end with their test.
import { afterEach } from "vitest";
import { unmountAll } from "./roots";

afterEach(unmountAll);
