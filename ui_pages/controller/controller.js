// The control plug-in's page. It speaks the UI server's 14-byte records over a WebSocket: unsigned 16-bit
// UI kind (1, controller), instance index and property id, then a 64-bit float value, little-endian.
// The instance index comes from the address (?idx=N). Values are in the parameters' own units.
"use strict";

const KIND = 1;
const GESTURE_BEGIN = 1;
const GESTURE_END = 2;

// Property id -> how the page shows it. Ids 5 to 25 are the instance's 21 values.
const CONTROLS = [
  { group: "Room" },
  { id: 5, name: "Room Height", min: 1, max: 80, step: 0.1, unit: " m" },
  { id: 6, name: "Room Length", min: 1, max: 80, step: 0.1, unit: " m" },
  { id: 7, name: "Room Width", min: 1, max: 80, step: 0.1, unit: " m" },
  { id: 8, name: "Room Amp", min: -96, max: 6, step: 0.1, unit: " dB" },
  { id: 9, name: "Room HF", min: 0, max: 1, step: 0.01, unit: "" },
  { group: "Listener" },
  { id: 23, name: "GET FROM VIDEO", toggle: true },
  { id: 12, name: "Listener Yaw", min: -180, max: 180, step: 0.1, unit: "\u00b0" },
  { id: 11, name: "Listener Pitch", min: -180, max: 180, step: 0.1, unit: "\u00b0" },
  { id: 10, name: "Listener Roll", min: -180, max: 180, step: 0.1, unit: "\u00b0" },
  { group: "Focus" },
  { id: 22, name: "MIX FOCUS", toggle: true },
  { id: 16, name: "Follow Head", toggle: true },
  { id: 17, name: "Focus Azimuth", min: -180, max: 180, step: 0.1, unit: "\u00b0" },
  { id: 18, name: "Focus Elevation", min: -90, max: 90, step: 0.1, unit: "\u00b0" },
  { id: 14, name: "Focus Size", min: 40, max: 120, step: 0.1, unit: "\u00b0" },
  { id: 13, name: "Focus Level", min: -24, max: 0, step: 0.1, unit: " dB" },
  { group: "Monitor and transport" },
  { id: 20, name: "Decode Binaural", toggle: true },
  { id: 24, name: "Decoding order", choices: ["2nd order", "3rd order"] },
  { id: 19, name: "Send Timecode", toggle: true },
  { id: 21, name: "Frame Offset", number: true, unit: " frames" },
  { id: 25, name: "DAW frame rate", readOnly: true, unit: " fps" },
  { id: 15, name: "(unused)", readOnly: true, hidden: true },
];

const params = new URLSearchParams(location.search);
const index = Number.parseInt(params.get("idx") ?? "", 10);
const rows = document.getElementById("rows");
const statusText = document.getElementById("status");
const controls = new Map(); // id -> { set(value) }
let socket = null;

function record(id, value) {
  const bytes = new ArrayBuffer(14);
  const view = new DataView(bytes);
  view.setUint16(0, KIND, true);
  view.setUint16(2, index, true);
  view.setUint16(4, id, true);
  view.setFloat64(6, value, true);
  return bytes;
}

function send(id, value) {
  if (socket && socket.readyState === WebSocket.OPEN)
    socket.send(record(id, value));
}

function format(value, field) {
  const decimals = field.step && field.step < 1 ? Math.round(-Math.log10(field.step)) : 0;
  return Number(value).toFixed(decimals) + (field.unit || "");
}

function addRow(field) {
  if (field.group) {
    const heading = document.createElement("h2");
    heading.textContent = field.group;
    rows.appendChild(heading);
    return;
  }
  const row = document.createElement("div");
  row.className = "row" + (field.hidden ? " hidden" : "");
  row.dataset.id = field.id;
  const label = document.createElement("label");
  label.textContent = field.name;
  const shown = document.createElement("output");
  let input;
  if (field.toggle) {
    input = document.createElement("input");
    input.type = "checkbox";
    input.addEventListener("change", () => {
      // One gesture per change: begin, value, end.
      send(GESTURE_BEGIN, field.id);
      send(field.id, input.checked ? 1 : 0);
      send(GESTURE_END, field.id);
    });
    controls.set(field.id, { set: (v) => { input.checked = v >= 0.5; shown.textContent = input.checked ? "On" : "Off"; } });
  } else if (field.choices) {
    input = document.createElement("select");
    field.choices.forEach((text, value) => input.add(new Option(text, String(value))));
    input.addEventListener("change", () => send(field.id, Number(input.value)));
    controls.set(field.id, { set: (v) => { input.value = String(Math.round(v)); shown.textContent = ""; } });
  } else if (field.number) {
    input = document.createElement("input");
    input.type = "number";
    input.step = "1";
    input.addEventListener("change", () => send(field.id, Number(input.value) || 0));
    controls.set(field.id, { set: (v) => { if (document.activeElement !== input) input.value = String(v); shown.textContent = ""; } });
  } else if (field.readOnly) {
    input = document.createElement("span");
    controls.set(field.id, { set: (v) => { shown.textContent = format(v, field); } });
  } else {
    input = document.createElement("input");
    input.type = "range";
    input.min = field.min;
    input.max = field.max;
    input.step = field.step;
    let dragging = false;
    // A drag is one gesture; the values in between go out as they change.
    input.addEventListener("pointerdown", () => { dragging = true; send(GESTURE_BEGIN, field.id); });
    input.addEventListener("input", () => { shown.textContent = format(input.value, field); send(field.id, Number(input.value)); });
    input.addEventListener("change", () => {
      if (!dragging) send(GESTURE_BEGIN, field.id);
      send(field.id, Number(input.value));
      send(GESTURE_END, field.id);
      dragging = false;
    });
    controls.set(field.id, { set: (v) => { if (!dragging) input.value = String(v); shown.textContent = format(v, field); } });
  }
  input.id = "p" + field.id;
  label.htmlFor = input.id;
  row.append(label, input, shown);
  rows.appendChild(row);
}

function receive(event) {
  if (!(event.data instanceof ArrayBuffer) || event.data.byteLength !== 14)
    return;
  const view = new DataView(event.data);
  if (view.getUint16(0, true) !== KIND || view.getUint16(2, true) !== index)
    return;
  const id = view.getUint16(4, true);
  const value = view.getFloat64(6, true);
  const control = controls.get(id);
  if (control && Number.isFinite(value))
    control.set(value);
  if (id === 25 && Number.isFinite(value))
    document.getElementById("frameRate").textContent = value.toFixed(3) + " fps";
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/controller/ws?ui=${KIND}&idx=${index}`);
  socket.binaryType = "arraybuffer";
  socket.addEventListener("open", () => { statusText.textContent = "instance " + index; statusText.classList.add("live"); });
  socket.addEventListener("message", receive);
  socket.addEventListener("close", () => {
    statusText.textContent = "disconnected";
    statusText.classList.remove("live");
    setTimeout(connect, 1000);
  });
}

CONTROLS.forEach(addRow);
if (Number.isInteger(index) && index >= 0 && index < 0xFFFF) {
  connect();
} else {
  statusText.textContent = "no instance";
}
