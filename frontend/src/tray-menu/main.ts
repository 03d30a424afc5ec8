// Entry of the popup-menu document.
import { setInvoke } from "../api/bridge";
import { invoke } from "../host";
import "../tokens/tokens.css";
import { startTrayMenuPage } from "./TrayMenuPage";

setInvoke(invoke);
startTrayMenuPage();
