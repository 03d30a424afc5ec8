// jsdom has the dialog element but not its modal methods; tests install this stand-in, which
// follows the browser closely enough for the component: open attribute, cancel and close events.

/** Installs showModal and close on HTMLDialogElement where they are missing. */
export function installDialogShim(): void {
  const proto = HTMLDialogElement.prototype;
  if (typeof proto.showModal === "function") return;
  proto.showModal = function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  proto.close = function (this: HTMLDialogElement) {
    if (!this.hasAttribute("open")) return;
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
}

/** What a browser does on Escape in a modal dialog: a cancelable cancel, then close unless refused. */
export function pressEscape(dialog: HTMLDialogElement): void {
  if (dialog.dispatchEvent(new Event("cancel", { cancelable: true }))) dialog.close();
}
