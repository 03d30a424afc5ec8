// Popup-menu page.
document.getElementById("tray-root")!.textContent = "Corvane";
