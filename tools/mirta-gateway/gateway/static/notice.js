// The page's one notice: each part of the page shows its failures there under its own name
// and clears only its own, so one part's success never hides another's error.

const notice = document.getElementById('notice');

export function showNotice(source, message) {
  notice.textContent = message;
  notice.dataset.source = source;
  notice.hidden = false;
}

export function clearNotice(source) {
  if (notice.dataset.source === source) {
    notice.hidden = true;
    notice.textContent = '';
    delete notice.dataset.source;
  }
}
