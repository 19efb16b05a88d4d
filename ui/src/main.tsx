// Page start: no web-view context menu, then the React root.
import { createRoot } from "react-dom/client";
import { Root } from "./Root";
import "./style.css";

document.addEventListener("contextmenu", (e) => e.preventDefault(), { capture: true });

createRoot(document.getElementById("root")!).render(<Root />);
