// SPDX-License-Identifier: MIT
// Reads every page of the reference as a reader sees it: the words the
// browser laid out, line by line, from the boxes of their glyphs. Included
// by check_words.cmake into a page of frames; `expected` holds, per page,
// the words of its source and the lines of its synopsis.
"use strict";

// Letters and digits only: punctuation and quotes are set differently by
// the terminal and the browser, the words are not.
function normal(word) {
  return word.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, "");
}

// What is set as code, a name or an option.
var code = "code, pre, var, kbd, samp, .Li, .Fl, .Cm, .Nm, .Fn, .Fa, .Ft, .Ar, .Vt, .Dv, .Ev, .Er, .Pa, .Xr";

// Every piece of every word the page shows: one box per line it is on.
function pieces(page, skip) {
  var found = [];
  var walker = page.createTreeWalker(page.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  var range = page.createRange();
  // A long name may break where the page put a <wbr> (after a dot or a
  // ::): the pieces either side are one word.
  var last = [], wbr = false;
  for (var node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      if (node.tagName === "WBR") wbr = true;
      else if (page.defaultView.getComputedStyle(node).display !== "inline") { last = []; wbr = false; }
      continue;
    }
    var parent = node.parentElement;
    if (parent.closest(skip)) continue;
    var joined = wbr && last.length > 0 && /^\S/.test(node.data) ? last : [];
    wbr = false;
    last = [];
    var style = page.defaultView.getComputedStyle(parent);
    var size = parseFloat(style.fontSize);
    var words = /\S+/g, match;
    while ((match = words.exec(node.data)) !== null) {
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      var boxes = Array.prototype.filter.call(range.getClientRects(), function (box) { return box.width > 0; });
      if (boxes.length === 0) continue;  // not shown
      var lines = [];
      boxes.forEach(function (box) {
        var same = lines.find(function (line) { return Math.abs(line.top - box.top) < box.height / 2; });
        if (same) {
          same.left = Math.min(same.left, box.left);
          same.right = Math.max(same.right, box.right);
        } else {
          lines.push({ top: box.top, bottom: box.bottom, left: box.left, right: box.right });
        }
      });
      var texts = lines.map(function (line) {
        // A piece's own text: the word, or its characters on that line.
        if (lines.length === 1) return match[0];
        var text = "";
        for (var at = 0; at < match[0].length; at += 1) {
          range.setStart(node, match.index + at);
          range.setEnd(node, match.index + at + 1);
          var box = range.getBoundingClientRect();
          if (box.width > 0 && Math.abs(box.top - line.top) < box.height / 2) text += match[0][at];
        }
        return text;
      });
      // Prose may break after a hyphen, as print does; a name, an option
      // or code may not break at all.
      var broken = lines.length > 1 && (parent.closest(code) !== null || texts.slice(0, -1).some(function (text) {
        return !/[-\u2010\u2013\u2014]$/.test(text);
      }));
      var own = lines.map(function (line, index) {
        return { text: texts[index], word: match[0], broken: broken, split: lines.length > 1, top: line.top, bottom: line.bottom,
                 left: line.left, right: line.right, size: size, node: node };
      });
      if (match.index === 0 && joined.length > 0) {
        var whole = joined[0].word + match[0];
        var across = joined[joined.length - 1].top !== own[0].top;
        joined.concat(own).forEach(function (piece) {
          piece.word = whole;
          piece.split = piece.split || across;
        });
        own = joined.concat(own);
        found.splice(found.length - joined.length, joined.length);
      }
      own.forEach(function (piece) { found.push(piece); });
      last = match.index + match[0].length === node.data.length ? own : [];
    }
  }
  return found;
}

// A number in a table is one unit, its digit groups and the en dash of a
// range with it (1 315 211–1 418 122): a cell may not break it, though
// prose may break after a dash.
function units(page, skip) {
  var faults = [];
  var walker = page.createTreeWalker(page.body, NodeFilter.SHOW_TEXT);
  var range = page.createRange();
  var number = /\d[\d.,]*(?:[ \u00a0\u2009]\d{3}(?!\d))*(?:\u2013\d[\d.,]*(?:[ \u00a0\u2009]\d{3}(?!\d))*)?/g;
  for (var node = walker.nextNode(); node; node = walker.nextNode()) {
    var parent = node.parentElement;
    if (parent.closest(skip) || !parent.closest("td, th")) continue;
    var match;
    number.lastIndex = 0;
    while ((match = number.exec(node.data)) !== null) {
      if (!/[ \u00a0\u2009\u2013]/.test(match[0])) continue;
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      var tops = [];
      Array.prototype.forEach.call(range.getClientRects(), function (box) {
        if (box.width > 0 && !tops.some(function (top) { return Math.abs(top - box.top) < box.height / 2; })) tops.push(box.top);
      });
      if (tops.length > 1) faults.push("the number \"" + match[0] + "\" is broken across lines");
    }
  }
  return faults;
}

// The lines a reader sees: pieces side by side, in order; pieces that
// touch (less than a sixth of the font's size apart) read as one word.
function lines(found) {
  var sorted = found.slice().sort(function (a, b) { return (a.top + a.bottom) - (b.top + b.bottom); });
  var rows = [];
  sorted.forEach(function (piece) {
    var middle = (piece.top + piece.bottom) / 2;
    var row = rows.find(function (row) { return middle > row.top && middle < row.bottom; });
    if (!row) {
      row = { top: piece.top, bottom: piece.bottom, pieces: [] };
      rows.push(row);
    }
    row.pieces.push(piece);
  });
  rows.sort(function (a, b) { return a.top - b.top; });
  return rows.map(function (row) {
    row.pieces.sort(function (a, b) { return a.left - b.left; });
    var words = [];
    row.pieces.forEach(function (piece) {
      var last = words[words.length - 1];
      if (last && piece.left - last.right < Math.max(piece.size, last.parts[last.parts.length - 1].size) / 6 && piece.left >= last.left) {
        last.text += piece.text;
        last.parts.push(piece);
        last.right = Math.max(last.right, piece.right);
      } else {
        words.push({ text: piece.text, parts: [piece], left: piece.left, right: piece.right });
      }
    });
    return { top: row.top, words: words };
  });
}

function check(frame, want, width) {
  var page = frame.contentDocument, name = frame.dataset.page, faults = [];
  function fault(text) {
    if (faults.length < 30) faults.push(name + " at " + width + "px: " + text);
  }
  // The navigation, and the generated pages' own words, are not in a source.
  var skip = "script, style, p.nav, table.head, table.foot, footer.version, [hidden]";
  var found = pieces(page, skip);
  var seen = lines(found);
  var text = want.text;
  if (text === "") {  // a generated page: its own words, cell by cell
    text = Array.prototype.filter.call(page.body.children, function (child) {
      return !child.matches(skip);
    }).map(function (child) { return child.innerText; }).join("\n");
  }
  // A word the terminal broke after its hyphen at the end of a line is one.
  text = text.replace(/-\n\s+/g, "-");
  var source = new Set(text.split(/\s+/).map(normal));
  var shown = new Set();
  seen.forEach(function (line) {
    line.words.forEach(function (word) {
      var text = normal(word.text);
      if (text === "") return;
      shown.add(text);
      // A word across lines is still there for the reverse look.
      word.parts.forEach(function (part) { if (part.split) shown.add(normal(part.word)); });
      var broken = word.parts.find(function (part) { return part.broken; });
      if (broken) {
        fault("\"" + broken.word + "\" is broken across lines");
      } else if (!source.has(text) && !word.parts.some(function (part) { return part.split; })) {
        var parts = word.parts.map(function (part) { return part.text; }).join("|");
        var context = line.words.map(function (other) { return other.text; }).join(" ");
        fault("\"" + word.text + "\" is not a word of the source" + (word.parts.length > 1 ? " (run together: " + parts + ")" : "") +
              " in \"" + context.slice(0, 120) + "\"");
      }
    });
  });
  units(page, skip).forEach(fault);
  // The header and the footer: a title is not broken, even at a hyphen.
  pieces(page, "script, style, [hidden]").forEach(function (piece) {
    if (piece.split && piece.node.parentElement.closest("table.head, table.foot") && piece.text === piece.word.slice(0, piece.text.length))
      fault("the header's \"" + piece.word + "\" is broken across lines");
  });
  source.forEach(function (word) {
    if (word !== "" && !shown.has(word)) fault("the source's \"" + word + "\" is not shown");
  });
  // The synopsis: the same words in the same order as the manual page, and
  // each of its entries begins a line.
  // The synopsis's entries as the terminal sets them: each begins at the
  // left margin after a blank line or with the first entry's first word
  // (the command's name); a line indented further, or prose wrapped at the
  // margin, goes on the entry before.
  var entries = [], rowStarts = new Map(), bound = new Set();
  if (want.synopsis.trim() !== "") {
    var rows = want.synopsis.split("\n");
    var indent = Math.min.apply(null, rows.filter(function (row) { return row.trim() !== ""; }).map(function (row) {
      return row.search(/\S/);
    }));
    var lead = "", blank = true;
    rows.forEach(function (row) {
      if (row.trim() === "") { blank = true; return; }
      var first = row.trim().split(/\s+/)[0];
      if (lead === "") lead = first;
      var raw = row.trim().split(/\s+/).filter(function (word) { return normal(word) !== ""; });
      var words = raw.map(normal);
      // Where each row begins (and whether the terminal indents it), and
      // each option whose argument follows it on the same row.
      var at = entries.reduce(function (sum, entry) { return sum + entry.length; }, 0);
      rowStarts.set(at, row.search(/\S/) > indent);
      raw.forEach(function (word, index) {
        if (index + 1 < raw.length && /^\[?-/.test(word) && !/[\]|]$/.test(word) && /^[A-Z]/.test(raw[index + 1])) bound.add(at + index);
      });
      if (entries.length === 0 || (row.search(/\S/) === indent && (blank || first === lead))) entries.push(words);
      else entries[entries.length - 1] = entries[entries.length - 1].concat(words);
      blank = false;
    });
    entries = entries.filter(function (entry) { return entry.length > 0; });
  }
  if (entries.length > 0) {
    // mandoc puts each section in a <section> of its own.
    var heading = page.getElementById("SYNOPSIS");
    var section = heading.closest("section") || heading.parentElement;
    var inside = found.filter(function (piece) {
      return section.contains(piece.node) && !heading.contains(piece.node);
    });
    var lefts = [], set = [];
    // What is set as a command's synopsis or a prototype (not prose).
    var laid = function (word) { return word.parts[0].node.parentElement.closest("table.Nm, .prototype, p.Pp > .Ft") !== null; };
    var read = lines(inside).map(function (line) {
      var words = line.words.filter(function (word) { return normal(word.text) !== ""; });
      if (words.length > 0) {
        lefts.push(words[0].left);
        set.push({ first: laid(words[0]), last: laid(words[words.length - 1]) });
      }
      return words.map(function (word) { return normal(word.text); });
    }).filter(function (line) { return line.length > 0; });
    var flat = [].concat.apply([], read).join(" ");
    var wanted = [].concat.apply([], entries).join(" ");
    if (flat !== wanted) fault("the synopsis reads \"" + flat.slice(0, 300) + "\", the manual page \"" + wanted.slice(0, 300) + "\"");
    var at = 0, beginnings = new Set(), count = 0;
    read.forEach(function (line) { beginnings.add(count); count += line.length; });
    var starts = new Set();
    entries.forEach(function (entry) {
      if (!beginnings.has(at)) fault("the synopsis entry \"" + entry.join(" ") + "\" does not begin a line");
      starts.add(at);
      at += entry.length;
    });
    // Each line at the margin only where the terminal's is: an entry's
    // first, or a row the terminal begins there; a line the browser wrapped
    // is indented under it. No option is parted from its argument.
    var margin = Math.min.apply(null, lefts);
    count = 0;
    read.forEach(function (line, index) {
      var indented = lefts[index] > margin + 2;
      var want = starts.has(count) ? false : rowStarts.has(count) ? rowStarts.get(count) : true;
      if (set[index].first && indented !== want && !(want === false && !starts.has(count)))
        fault("the synopsis line \"" + line.join(" ").slice(0, 60) + "\" " + (want ? "begins at the margin, not indented as the terminal's" : "is indented, not at the margin"));
      if (set[index].last && bound.has(count + line.length - 1)) fault("the synopsis parts \"" + line[line.length - 1] + "\" from its argument at the end of a line");
      count += line.length;
    });
  }
  // Nothing scrolls sideways but a box of its own that scrolls.
  var scrolling = 0;
  var root = page.documentElement;
  if (root.scrollWidth > root.clientWidth) {
    // What sticks out: the first word past the window's edge.
    var past = found.find(function (piece) {
      return piece.right > root.clientWidth && !piece.node.parentElement.closest("pre, table, [style*=overflow]");
    });
    fault("the page scrolls sideways (" + root.scrollWidth + " > " + root.clientWidth + ")" + (past ? " at \"" + past.word + "\"" : ""));
  }
  page.querySelectorAll("pre, table").forEach(function (block) {
    var box = block;
    while (box && box !== page.body) {
      var overflow = page.defaultView.getComputedStyle(box).overflowX;
      if (overflow === "auto" || overflow === "scroll") break;
      box = box.parentElement;
    }
    if (block.scrollWidth > block.clientWidth + 1 && box && box !== page.body) scrolling += 1;
    if (block.scrollWidth > block.clientWidth + 1 && (!box || box === page.body))
      fault(block.tagName + " is wider than its box and does not scroll (" + block.scrollWidth + " > " + block.clientWidth + ")");
  });
  return { faults: faults, words: found.length, lines: seen.length, scrolling: scrolling };
}

window.addEventListener("load", function () {
  var report = [], faults = [];
  document.querySelectorAll("iframe").forEach(function (frame) {
    var want = expected[frame.dataset.page];
    var result = check(frame, want, frame.clientWidth);
    report.push(frame.dataset.page + " " + frame.clientWidth + "px: " + result.words + " words, " + result.lines + " lines, " + result.scrolling + " boxes scrolling sideways");
    faults = faults.concat(result.faults);
  });
  document.getElementById("result").textContent =
    "read " + report.length + "\n" + report.join("\n") + "\n" + (faults.length ? "FAULTS\n" + faults.join("\n") : "no faults");
});
