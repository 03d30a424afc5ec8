// The page's own window: its buttons, its maximised state and the regions that drag it.
export { DRAG_REGION_ATTR, appWindow } from "../host";
