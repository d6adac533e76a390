// SPDX-License-Identifier: MIT
// The reference's search, over every name the pages document (the list in
// search.html) and, when no name matches, over the pages' text
// (search-index.js). Names are ranked: the name itself, then names it
// begins, then names with each word typed among their words, then names
// that contain it; a query that matches none of these is taken as a
// misspelling of the names nearest to it ("did you mean"). The first query
// comes from the address (search.html?q=ARRAY8).
(function () {
  "use strict";
  var input = document.getElementById("query");
  var list = document.getElementById("names");
  var items = Array.prototype.slice.call(list.querySelectorAll("li"));
  var count = document.getElementById("count");
  var suggest = document.getElementById("suggest");
  var pages = document.getElementById("pages");

  // A name's words: its parts between punctuation, and camel case apart
  // (VarnoReadARRAY8: varno, read, array8).
  function words(text) {
    return text.replace(/([a-z0-9])([A-Z])/g, "$1 $2").toLowerCase().split(/[^a-z0-9]+/).filter(Boolean);
  }
  // The name as one would type it bare: a C++ name's last part, an
  // option's without its dashes.
  function bare(name) {
    var page = /^([a-z_.-]+)\(([0-9])\)$/.exec(name);  // varno_read(3)
    if (page) return page[1].toLowerCase();
    var parts = name.split("::");
    return parts[parts.length - 1].replace(/^-+/, "").toLowerCase();
  }
  items.forEach(function (item) {
    var name = item.dataset.name;
    // Of two entries of one name, the one whose anchor is that name's own
    // (--schema's, not the --message tag's that it shares) comes first.
    var fragment = item.querySelector("a").getAttribute("href").replace(/^[^#]*#?/, "");
    var own = fragment === bare(name) || fragment.slice(-bare(name).length - 1) === "-" + bare(name) ? 0 : 0.1;
    // An option's words are its command's too ("probe timeout").
    var kind = item.querySelector(".kind");
    var extra = kind && /^varno [a-z]+ option$/.test(kind.textContent) ? words(kind.textContent).slice(1, 2) : [];
    item.search = { name: name, lower: name.toLowerCase(), bare: bare(name), words: words(name).concat(extra, words(item.dataset.also || "")),
                    order: Number(item.dataset.order), own: own };
  });

  // 0 the name, 1 a name it begins, 2 every word among the name's, 3 a
  // name that contains it; -1 none of these.
  function rank(entry, query, lower, typed) {
    if (entry.name === query) return 0;
    // A page also by its file's name (varno.1 for varno(1)).
    if (entry.lower === lower || entry.lower === lower.replace(/\.([0-9])$/, "($1)")) return 0.25;
    if (entry.bare === lower.replace(/^-+/, "")) return 0.5;
    if (entry.lower.indexOf(lower) === 0 || entry.bare.indexOf(lower) === 0) return 1;
    if (typed.length > 0 && typed.every(function (word, at) {
      return entry.words.some(function (own) { return own === word || (at === typed.length - 1 && own.indexOf(word) === 0); });
    })) return 2;
    if (lower.length > 1 && entry.lower.indexOf(lower) !== -1) return 3;
    return -1;
  }

  // Edits (insert, delete, replace, swap two neighbours) from a to b.
  function distance(a, b) {
    var rows = [];
    for (var i = 0; i <= a.length; i += 1) {
      rows.push([i]);
      for (var j = 1; j <= b.length; j += 1) {
        if (i === 0) { rows[0].push(j); continue; }
        var cost = a[i - 1] === b[j - 1] ? 0 : 1;
        var best = Math.min(rows[i - 1][j] + 1, rows[i][j - 1] + 1, rows[i - 1][j - 1] + cost);
        if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) best = Math.min(best, rows[i - 2][j - 2] + 1);
        rows[i].push(best);
      }
    }
    return rows[a.length][b.length];
  }

  function show(shown) {
    items.forEach(function (item) { item.hidden = true; });
    shown.forEach(function (item) {
      item.hidden = false;
      list.appendChild(item);  // in the order ranked
    });
    count.textContent = shown.length + (shown.length === 1 ? " name" : " names");
  }

  // A word typed, found where a word of the text begins.
  function beginning(word) {
    return new RegExp("(^|[^a-z0-9])" + word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "gi");
  }

  // The sections of the pages that hold every word typed, most mentions
  // first.
  function fullText(typed) {
    var found = [];
    var patterns = typed.map(beginning);
    (window.VARNO_PAGES || []).forEach(function (page) {
      page.sections.forEach(function (section) {
        var hits = 0;
        var all = patterns.every(function (pattern) {
          var seen = (section.text.match(pattern) || []).length;
          hits += seen;
          return seen > 0;
        });
        if (all) found.push({ page: page, section: section, hits: hits });
      });
    });
    found.sort(function (a, b) { return b.hits - a.hits; });
    return found;
  }

  // Some words either side of the first mention, cut at spaces.
  function snippet(text, word) {
    var match = beginning(word).exec(text);
    var at = match ? match.index : 0;
    var start = Math.max(0, text.lastIndexOf(" ", Math.max(0, at - 60)));
    var end = text.indexOf(" ", at + word.length + 80);
    if (end === -1) end = text.length;
    return (start > 0 ? "…" : "") + text.slice(start, end).trim() + (end < text.length ? "…" : "");
  }

  function search() {
    var query = input.value.trim();
    var lower = query.toLowerCase();
    var typed = words(query);
    suggest.hidden = true;
    suggest.textContent = "";
    pages.hidden = true;
    pages.textContent = "";
    if (query === "") {
      items.sort(function (a, b) { return a.search.order - b.search.order; });
      show(items.slice());
      return;
    }
    var ranked = [];
    items.forEach(function (item) {
      var r = rank(item.search, query, lower, typed);
      if (r >= 0) ranked.push({ item: item, rank: r + item.search.own });
    });
    if (ranked.length === 0 && lower.length > 2) {
      // A misspelling: the names (or their bare forms) fewest edits away.
      var most = Math.min(3, Math.max(1, Math.floor(lower.length / 4)));
      items.forEach(function (item) {
        var d = Math.min(distance(lower, item.search.lower), distance(lower.replace(/^-+/, ""), item.search.bare));
        if (d <= most) ranked.push({ item: item, rank: 10 + d + item.search.own });
      });
      if (ranked.length > 0) {
        ranked.sort(function (a, b) { return a.rank - b.rank || a.item.search.order - b.item.search.order; });
        var nearest = ranked[0].item.search.name;
        suggest.append("Did you mean ");
        var link = document.createElement("a");
        link.href = "?q=" + encodeURIComponent(nearest);
        link.textContent = nearest;
        link.addEventListener("click", function (event) {
          event.preventDefault();
          input.value = nearest;
          search();
        });
        suggest.append(link, "?");
        suggest.hidden = false;
      }
    }
    ranked.sort(function (a, b) { return a.rank - b.rank || a.item.search.order - b.item.search.order; });
    show(ranked.map(function (entry) { return entry.item; }));
    if (ranked.length === 0 || ranked[0].rank >= 10) {
      // No name: the pages' text.
      var found = fullText(typed.length > 0 ? typed : [lower]);
      var heading = document.createElement("p");
      heading.textContent = found.length === 0 ? "Nothing in the pages' text either." :
        "In the pages' text: " + found.length + (found.length === 1 ? " section" : " sections");
      pages.append(heading);
      var sections = document.createElement("ol");
      found.slice(0, 50).forEach(function (hit) {
        var row = document.createElement("li");
        var link = document.createElement("a");
        link.href = hit.page.file + (hit.section.id ? "#" + hit.section.id : "");
        link.textContent = hit.page.title + (hit.section.title ? ": " + hit.section.title : "");
        var context = document.createElement("span");
        context.className = "kind";
        context.textContent = " " + snippet(hit.section.text, typed[0] || lower);
        row.append(link, context);
        sections.append(row);
      });
      pages.append(sections);
      pages.hidden = false;
    }
  }

  var given = new URLSearchParams(window.location.search).get("q");
  if (given) input.value = given;
  input.addEventListener("input", search);
  search();
})();
