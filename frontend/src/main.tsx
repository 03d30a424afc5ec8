import { createRoot } from "react-dom/client";
import { setInvoke } from "./api/bridge";
import { App } from "./app/App";
import { invoke } from "./host";

setInvoke(invoke);
createRoot(document.getElementById("root")!).render(<App />);
