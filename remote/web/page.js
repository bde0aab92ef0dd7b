// The welcome page: built from /api/state, refreshed every second while open,
// and every change sent to /api/set as JSON, where the instrument's command
// table runs it. Text from the instrument (a data-rate name is the user's own)
// only ever goes into text nodes and option labels, never into markup.
"use strict";

(function () {
  const REFRESH_MS = 1000;
  const rows = new Map(); // setting key -> {setting, control, value}
  let lastError = "";

  function element(tag, properties, text) {
    const e = document.createElement(tag);
    Object.assign(e, properties || {});
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function say(text) {
    const box = document.getElementById("message");
    box.textContent = text;
    box.hidden = text === "";
  }

  async function send(key, value) {
    const body = value === undefined ? { setting: key } : { setting: key, value: value };
    try {
      const response = await fetch("/api/set", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      const answer = await response.json();
      if (!response.ok) say(key + ": " + (answer.problem || "HTTP " + response.status));
      else if (!answer.ok) say(key + (value === undefined ? "" : " " + value) + ": " + answer.errors.join("; "));
      else say("");
      await refresh();
      return response.ok && answer.ok;
    } catch (error) {
      say("The instrument did not answer: " + error.message);
      return false;
    }
  }

  function fillChoices(select, choices, value) {
    const wanted = choices.map((c) => c.value + "\u0000" + c.label).join("\u0001");
    if (select.dataset.choices !== wanted) {
      select.replaceChildren();
      for (const c of choices) select.append(element("option", { value: c.value }, c.label));
      select.dataset.choices = wanted;
    }
    // A value none of the choices is (no clock source chosen yet, no data rate).
    let stray = select.querySelector("option[data-stray]");
    if (!choices.some((c) => c.value === value)) {
      if (!stray) {
        stray = element("option", { disabled: true });
        stray.dataset.stray = "1";
        select.prepend(stray);
      }
      stray.value = value;
      stray.textContent = value === "0" || value === "" ? "(none)" : value;
    } else if (stray) {
      stray.remove();
    }
    select.value = value;
  }

  function makeRow(setting) {
    const row = element("div", { className: "row" });
    const id = "setting-" + setting.key.replace(/[^A-Za-z0-9]/g, "-");
    let control = null;
    switch (setting.kind) {
      case "choice":
      case "preset":
        control = element("select", { id: id });
        control.addEventListener("change", () => send(setting.key, control.value));
        break;
      case "number":
        control = element("input", { id: id, type: "number", inputMode: "decimal" });
        control.addEventListener("change", () => send(setting.key, control.value));
        break;
      case "switch":
        control = element("input", { id: id, type: "checkbox" });
        control.addEventListener("change", () => send(setting.key, control.checked ? "ON" : "OFF"));
        break;
      case "text":
        control = element("output", { id: id, className: "value" });
        break;
      case "action": {
        control = element("button", { id: id, type: "button" }, setting.label);
        control.addEventListener("click", () => {
          if (setting.key === "PRES:DEL" && !window.confirm("Delete the selected data rate?")) return;
          send(setting.key);
        });
        row.append(element("span", { className: "label" }));
        row.append(control);
        return { row: row, control: control };
      }
      case "name": {
        control = element("input", { id: id, type: "text", maxLength: 29, placeholder: "name" });
        const add = element("button", { type: "button" }, "Add");
        add.addEventListener("click", async () => {
          if (await send(setting.key, control.value)) control.value = "";
        });
        row.append(element("label", { htmlFor: id }, setting.label));
        row.append(control, add);
        return { row: row, control: control };
      }
    }
    control.dataset.key = setting.key;
    row.append(element("label", { htmlFor: id }, setting.label), control);
    if (setting.kind === "number") {
      const range = element("span", { className: "range" });
      row.append(range);
      return { row: row, control: control, range: range };
    }
    return { row: row, control: control };
  }

  function build(settings) {
    const form = document.getElementById("settings");
    form.addEventListener("submit", (event) => event.preventDefault());
    const groups = new Map();
    for (const setting of settings) {
      let group = groups.get(setting.group);
      if (!group) {
        group = element("fieldset");
        group.append(element("legend", {}, setting.group));
        groups.set(setting.group, group);
        form.append(group);
      }
      const made = makeRow(setting);
      made.control.dataset.key = setting.key;
      group.append(made.row);
      rows.set(setting.key, made);
    }
  }

  function show(state) {
    const id = state.identity;
    document.title = id.manufacturer + " " + id.model + " " + id.serial;
    document.getElementById("title").textContent = id.manufacturer + " " + id.model;
    document.getElementById("description").textContent = id.description;
    for (const field of ["manufacturer", "model", "serial", "firmware"])
      document.getElementById(field).textContent = id[field];

    const status = document.getElementById("status");
    status.textContent = state.status.text;
    status.style.color = state.status.colour;

    const list = document.getElementById("addresses");
    const shown = Array.from(list.children, (li) => li.textContent).join("\n");
    if (shown !== state.addresses.join("\n")) {
      list.replaceChildren();
      for (const a of state.addresses) {
        const li = element("li");
        li.append(element("code", {}, a));
        list.append(li);
      }
    }

    if (rows.size === 0) build(state.settings);
    for (const setting of state.settings) {
      const made = rows.get(setting.key);
      if (!made) continue;
      const c = made.control;
      // What the user is typing or choosing right now is left alone.
      const busy = document.activeElement === c && setting.kind !== "switch";
      switch (setting.kind) {
        case "choice":
        case "preset":
          if (!busy) fillChoices(c, setting.choices, setting.value);
          break;
        case "number":
          c.min = setting.min;
          c.max = setting.max;
          c.step = setting.step;
          if (!busy) c.value = setting.value;
          made.range.textContent = setting.min + " to " + setting.max;
          break;
        case "switch":
          c.checked = setting.value === "1";
          break;
        case "text":
          c.textContent = setting.value === "" ? "\u2014" : setting.value;
          break;
      }
    }
  }

  async function refresh() {
    const note = document.getElementById("connection");
    try {
      const response = await fetch("/api/state", { cache: "no-store" });
      if (!response.ok) throw new Error("HTTP " + response.status);
      show(await response.json());
      note.textContent = "Updated live while this page is open.";
      lastError = "";
    } catch (error) {
      if (lastError === "") note.textContent = "The program does not answer (" + error.message + "); trying again.";
      lastError = error.message;
    }
  }

  async function loop() {
    await refresh();
    window.setTimeout(loop, REFRESH_MS);
  }

  loop();
})();
