import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { setInvoke } from "./api/bridge";
import { AppShell } from "./app/AppShell";
import { invoke } from "./host";
import { Swatch, isSwatchRequest, swatchThemeOf } from "./tokens/Swatch";
import "./tokens/tokens.css";
import "./styles/main.css";

setInvoke(invoke);

const mount = document.getElementById("app");
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      {isSwatchRequest(location.search) ? <Swatch theme={swatchThemeOf(location.search)} /> : <AppShell />}
    </StrictMode>,
  );
}
