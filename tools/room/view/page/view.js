// The room view's page: follows the server's stream of updates and lets a visitor write a
// paragraph. Every piece of HTML it places comes from the server, which escapes what the
// document holds; this script only puts the pieces in order.
"use strict";

(() => {
  const doc = document.getElementById("doc");
  const status = document.getElementById("status");
  const regions = { header: document.getElementById("header-region"), footer: document.getElementById("footer-region") };
  const compose = document.getElementById("compose");
  const text = document.getElementById("compose-text");
  const send = document.getElementById("compose-send");
  const cancel = document.getElementById("compose-cancel");
  const target = document.getElementById("compose-target");
  const result = document.getElementById("compose-result");
  const units = new Map(); // key -> element
  const placeholders = new Map(); // panel name -> what it shows while empty
  let chosen = null; // block id the next paragraph replaces
  let version = 0;

  const element = (html) => {
    const t = document.createElement("template");
    t.innerHTML = html;
    const el = t.content.firstElementChild || document.createElement("div");
    return el;
  };

  const setStatus = (state, label) => {
    status.dataset.state = state;
    status.textContent = label;
  };

  const markChosen = () => {
    for (const el of doc.querySelectorAll(".chosen")) el.classList.remove("chosen");
    if (chosen === null) return;
    const el = [...doc.querySelectorAll("[data-block]")].find((e) => e.dataset.block === chosen);
    if (el) el.classList.add("chosen");
    else choose(null);
  };

  const applyBody = (update) => {
    for (const [key, html] of Object.entries(update.units || {})) {
      const el = element(html);
      el.dataset.key = key;
      const old = units.get(key);
      if (old && old.parentNode === doc) doc.replaceChild(el, old);
      units.set(key, el);
    }
    if (update.order) {
      const keep = new Set(update.order);
      for (const [key, el] of units) {
        if (!keep.has(key)) {
          el.remove();
          units.delete(key);
        }
      }
      let at = doc.firstElementChild;
      for (const key of update.order) {
        const el = units.get(key);
        if (!el) continue;
        if (el !== at) doc.insertBefore(el, at);
        else at = at.nextElementSibling;
      }
    } else {
      // Units replaced in place keep their position; one seen for the first time goes last.
      for (const [key, el] of units) if (!el.parentNode) doc.appendChild(el);
    }
  };

  const applyPanels = (panels) => {
    for (const [name, html] of Object.entries(panels || {})) {
      if (name === "header" || name === "footer") {
        regions[name].innerHTML = html;
        regions[name].hidden = html === "";
        continue;
      }
      const body = document.getElementById("panel-" + name);
      if (!body) continue;
      if (!placeholders.has(name)) placeholders.set(name, body.innerHTML);
      body.innerHTML = html === "" ? placeholders.get(name) : html;
      const box = document.getElementById(name + "-panel");
      if (box) box.hidden = html === "";
    }
    if (panels && typeof panels.room === "string") document.getElementById("room").innerHTML = panels.room;
  };

  const apply = (update) => {
    if (update.full) {
      units.clear();
      doc.replaceChildren();
    }
    applyBody(update);
    applyPanels(update.panels);
    markChosen();
    version = update.v;
    doc.dataset.version = String(version);
    document.dispatchEvent(new CustomEvent("quern-view-update", { detail: { version } }));
  };

  const connect = () => {
    const events = new EventSource("/events");
    events.addEventListener("open", () => setStatus("live", "live"));
    events.addEventListener("update", (e) => {
      try {
        apply(JSON.parse(e.data));
      } catch (err) {
        console.error("could not apply an update", err);
      }
    });
    events.addEventListener("error", () => setStatus("lost", "reconnecting"));
  };

  const choose = (id) => {
    chosen = id;
    if (id === null) {
      target.textContent = "Appended at the end of the document. Click a paragraph to replace it instead.";
      send.textContent = "Append";
      cancel.hidden = true;
    } else {
      const el = [...doc.querySelectorAll("[data-block]")].find((e) => e.dataset.block === id);
      const words = el ? el.textContent.trim() : "";
      target.textContent = "Replaces: " + (words.length > 80 ? words.slice(0, 80) + "\u2026" : words || "(empty)");
      send.textContent = "Replace";
      cancel.hidden = false;
    }
    markChosen();
  };

  doc.addEventListener("click", (e) => {
    const el = e.target.closest("[data-block]");
    if (!el || el.tagName === "TABLE" || el.closest("a")) return;
    choose(el.dataset.block === chosen ? null : el.dataset.block);
  });
  cancel.addEventListener("click", () => choose(null));

  compose.addEventListener("submit", async (e) => {
    e.preventDefault();
    const body = { text: text.value, replace: chosen };
    send.disabled = true;
    result.className = "compose-result";
    result.textContent = "sending\u2026";
    try {
      const res = await fetch("/api/paragraph", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      const answer = await res.json().catch(() => ({}));
      if (!res.ok) throw new Error(answer.error || res.statusText);
      result.textContent = chosen === null ? "appended" : "replaced";
      text.value = "";
      choose(null);
    } catch (err) {
      result.className = "compose-result error";
      result.textContent = String(err.message || err);
    } finally {
      send.disabled = false;
    }
  });
  text.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) compose.requestSubmit();
  });

  connect();
})();
