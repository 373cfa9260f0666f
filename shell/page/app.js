// The placeholder front end: shows what app_info answers and lists every event it receives.
'use strict';
(() => {
  const events = [
    'lf://devices', 'lf://transport', 'lf://session', 'lf://uploads', 'lf://profiles', 'lf://net',
    'lf://library', 'lf://log', 'lf-mobile://open-file', 'lf://close-requested', 'lf://vdev', 'lf://showctl',
    'lf://chase', 'lf://setlists', 'lf://setrun', 'lf://setlist-preflight', 'lf://remote-host', 'lf://remote',
    'lf://jam', 'lf://health', 'lf://ownership', 'lf://reattach', 'deep-link://new-url',
  ];
  const received = [];
  window.__lfReceived = received;
  const shell = window.__LF_SHELL__;
  const $ = (id) => document.getElementById(id);
  const start = () => {
    if (!shell) {
      $('binding').textContent = 'This page runs inside Lumaforge Stagehand.';
      $('info').textContent = '';
      return;
    }
    $('binding').textContent = 'binding: native (' + shell.kind + ')';
    const list = $('events');
    Promise.all(events.map((name) => shell.listen(name, (e) => {
      received.push([e.event, e.payload]);
      $('count').textContent = String(received.length);
      const item = document.createElement('li');
      item.textContent = e.event + ' ' + JSON.stringify(e.payload);
      list.prepend(item);
      while (list.childElementCount > 50) list.lastElementChild.remove();
    }))).then(() => { window.__lfListening = true; });
    shell.invoke('app_info').then((info) => {
      window.__lfAppInfo = info;
      $('info').textContent = JSON.stringify(info, null, 2);
    }, (error) => {
      $('info').textContent = 'app_info failed: ' + JSON.stringify(error);
    });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start); else start();
})();
