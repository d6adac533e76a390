// SPDX-License-Identifier: MIT
// The reference's search: keeps the names that contain what is typed (any
// case), and takes a first query from the address (search.html?q=ARRAY8).
(function () {
  var input = document.getElementById("query");
  var items = document.querySelectorAll("#names li");
  var count = document.getElementById("count");
  function filter() {
    var wanted = input.value.trim().toLowerCase();
    var shown = 0;
    items.forEach(function (item) {
      var match = wanted === "" || item.dataset.name.toLowerCase().indexOf(wanted) !== -1;
      item.hidden = !match;
      if (match) shown += 1;
    });
    count.textContent = shown + (shown === 1 ? " name" : " names");
  }
  var given = new URLSearchParams(window.location.search).get("q");
  if (given) input.value = given;
  input.addEventListener("input", filter);
  filter();
})();
