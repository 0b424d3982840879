// The converter plug-in's page. It speaks the UI server's 14-byte records over a WebSocket: unsigned 16-bit
// UI kind (0, converter), instance index and property id, then a 64-bit float value, little-endian.
// The instance index comes from the address (?idx=N). Angles are in degrees, the gain in dB; properties 9
// and 10 carry the output and input formats as indices into the lists below.
"use strict";

const KIND = 0;
const GESTURE_BEGIN = 1;
const GESTURE_END = 2;

const FORMATS = {
  10: ["2nd order ambiX", "3rd order ambiX", "Hybrid (8 channels)"],
  9: ["Binaural", "1st order ambiX", "2nd order ambiX", "3rd order ambiX", "Hybrid (8 channels)"],
};
const SLIDERS = [
  { id: 5, name: "Yaw", min: -180, max: 180, unit: "\u00b0" },
  { id: 6, name: "Pitch", min: -180, max: 180, unit: "\u00b0" },
  { id: 7, name: "Roll", min: -180, max: 180, unit: "\u00b0" },
  { id: 8, name: "Gain", min: 0, max: 4, unit: " dB" },
];

const index = Number.parseInt(new URLSearchParams(location.search).get("idx") ?? "", 10);
const statusText = document.getElementById("status");
const show = new Map(); // property id -> function showing a value from the plug-in
let socket = null;

function send(id, value) {
  if (!socket || socket.readyState !== WebSocket.OPEN)
    return;
  const view = new DataView(new ArrayBuffer(14));
  view.setUint16(0, KIND, true);
  view.setUint16(2, index, true);
  view.setUint16(4, id, true);
  view.setFloat64(6, value, true);
  socket.send(view.buffer);
}

for (const [id, names] of Object.entries(FORMATS)) {
  const select = document.getElementById("p" + id);
  names.forEach((name, i) => select.add(new Option(name, String(i))));
  select.addEventListener("change", () => send(Number(id), Number(select.value)));
  show.set(Number(id), (v) => { select.value = String(Math.trunc(v)); });
}

for (const field of SLIDERS) {
  const row = document.createElement("div");
  row.className = "row";
  row.dataset.id = field.id;
  const label = document.createElement("label");
  label.textContent = field.name;
  const input = document.createElement("input");
  Object.assign(input, { type: "range", id: "p" + field.id, min: field.min, max: field.max, step: 0.1 });
  label.htmlFor = input.id;
  const shown = document.createElement("output");
  const text = (v) => Number(v).toFixed(1) + field.unit;
  let dragging = false;
  // A drag is one gesture; the values in between go out as they change.
  input.addEventListener("pointerdown", () => { dragging = true; send(GESTURE_BEGIN, field.id); });
  input.addEventListener("input", () => { shown.textContent = text(input.value); send(field.id, Number(input.value)); });
  input.addEventListener("change", () => {
    if (!dragging) send(GESTURE_BEGIN, field.id);
    send(field.id, Number(input.value));
    send(GESTURE_END, field.id);
    dragging = false;
  });
  show.set(field.id, (v) => { if (!dragging) input.value = String(v); shown.textContent = text(v); });
  show.get(field.id)(0);
  row.append(label, input, shown);
  document.getElementById("sliders").appendChild(row);
}

function receive(event) {
  if (!(event.data instanceof ArrayBuffer) || event.data.byteLength !== 14)
    return;
  const view = new DataView(event.data);
  if (view.getUint16(0, true) !== KIND || view.getUint16(2, true) !== index)
    return;
  const apply = show.get(view.getUint16(4, true));
  const value = view.getFloat64(6, true);
  if (apply && Number.isFinite(value))
    apply(value);
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/converter/ws?ui=${KIND}&idx=${index}`);
  socket.binaryType = "arraybuffer";
  socket.addEventListener("open", () => { statusText.textContent = "connected"; statusText.classList.add("live"); });
  socket.addEventListener("message", receive);
  socket.addEventListener("close", () => {
    statusText.textContent = "disconnected";
    statusText.classList.remove("live");
    setTimeout(connect, 1000);
  });
}

if (Number.isInteger(index) && index >= 0 && index < 0xFFFF) {
  document.getElementById("instance").textContent = "instance " + index;
  connect();
} else {
  statusText.textContent = "no instance";
}
