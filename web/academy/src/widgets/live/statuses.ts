// What a prop's first pixel says when no show plays, and the troubleshooting trees of the help
// pages: questions whose answers lead on, ending in a finding with steps and a page to read more.
// Every text is in Czech and English.

export interface Text {
  cs: string;
  en: string;
}

export type StatusId = 'wifi' | 'setup' | 'synced' | 'nosync' | 'ready' | 'upload' | 'wrong' | 'battery' | 'identify';
export type StatusAnimation = 'breathe' | 'double' | 'solid' | 'flash' | 'wave';

export interface PropStatus {
  id: StatusId;
  colour: string;
  animation: StatusAnimation;
  /** How it looks. */
  seen: Text;
  meaning: Text;
  /** What to do about it. */
  action: Text;
}

const t = (cs: string, en: string): Text => ({ cs, en });

export const STATUSES: readonly PropStatus[] = [
  {
    id: 'wifi',
    colour: '#2f6bff',
    animation: 'breathe',
    seen: t('modrá, dýchá', 'blue, breathing'),
    meaning: t('Připojuje se k WiFi.', 'Connecting to Wi-Fi.'),
    action: t(
      'Trvá to déle než 30 s? Zkontrolujte název sítě a heslo (jen 2,4 GHz).',
      'Over 30 s? Check the network name and password (2.4 GHz only).',
    ),
  },
  {
    id: 'setup',
    colour: '#00e0ff',
    animation: 'double',
    seen: t('azurová, dvojité bliknutí každé 3 s', 'cyan, double blink every 3 s'),
    meaning: t(
      'Režim nastavení: rekvizita vysílá vlastní WiFi „Lumaforge-XXXX“.',
      'Setup mode: the prop runs its own Wi-Fi "Lumaforge-XXXX".',
    ),
    action: t(
      'Připojte se k té síti a otevřete 192.168.4.1, tam zadáte síť pro show.',
      'Join that network and open 192.168.4.1 to enter the show network.',
    ),
  },
  {
    id: 'synced',
    colour: '#37d67a',
    animation: 'solid',
    seen: t('zelená', 'green'),
    meaning: t('Připojeno, hodiny jsou synchronizované.', 'Connected, clock synchronised.'),
    action: t('Nic – rekvizita je připravená.', 'Nothing – the prop is ready.'),
  },
  {
    id: 'nosync',
    colour: '#ffd02a',
    animation: 'solid',
    seen: t('žlutá', 'yellow'),
    meaning: t('Připojeno, ale zatím neběží žádný ovladač.', 'Connected, no controller running yet.'),
    action: t(
      'Spusťte Stagehand na stejné síti; do pár sekund se barva změní na zelenou.',
      'Start the Stagehand on the same network; within seconds it turns green.',
    ),
  },
  {
    id: 'ready',
    colour: '#a24dff',
    animation: 'solid',
    seen: t('fialová', 'purple'),
    meaning: t('Show je nahraná a vybraná, připraveno ke startu.', 'Show uploaded and selected, ready to start.'),
    action: t('Můžete spustit show.', 'You can start the show.'),
  },
  {
    id: 'upload',
    colour: '#ff8f2e',
    animation: 'solid',
    seen: t('oranžová', 'orange'),
    meaning: t('Nahrává se show nebo firmware.', 'A show or firmware is uploading.'),
    action: t('Nevypínejte rekvizitu, dokud nahrávání neskončí.', 'Do not switch the prop off until it finishes.'),
  },
  {
    id: 'wrong',
    colour: '#15171c',
    animation: 'solid',
    seen: t('tmavá, zatímco ostatní hrají', 'dark while the others play'),
    meaning: t(
      'Rekvizitě chybí hraná show; zůstane tmavá (firmware 3.1 a novější) a hlásí se jako „bez této show“.',
      'The prop lacks the show being played; it stays dark (firmware 3.1 and later) and is reported as "without this show".',
    ),
    action: t('Mezi písněmi show znovu připravte.', 'Prepare the show again between songs.'),
  },
  {
    id: 'battery',
    colour: '#ff2a3a',
    animation: 'flash',
    seen: t('krátké červené bliknutí každé 2 s', 'short red flash every 2 s'),
    meaning: t('Baterie je pod 3,2 V.', 'Battery below 3.2 V.'),
    action: t('Nabijte nebo vyměňte baterii.', 'Charge or swap the battery.'),
  },
  {
    id: 'identify',
    colour: '#ffffff',
    animation: 'wave',
    seen: t('bílá vlna přes rekvizitu', 'white wave across the prop'),
    meaning: t('Identifikace (tlačítko nebo „Bliknout“).', 'Identify (button or "Blink").'),
    action: t('Takto poznáte, která rekvizita je která.', 'This is how you tell which prop is which.'),
  },
];

// ---- Troubleshooting trees ----------------------------------------------------------------------

export type Tone = 'ok' | 'warn' | 'bad';
export type TreeName = 'dark' | 'discovery' | 'colors' | 'sync';

export interface TreeAnswer {
  label: Text;
  next: string;
}

export interface TreeQuestion {
  kind: 'question';
  question: Text;
  answers: TreeAnswer[];
}

export interface TreeLeaf {
  kind: 'leaf';
  tone: Tone;
  title: Text;
  steps: Text[];
  /** The help page to read more on. */
  page: string;
}

export type TreeNode = TreeQuestion | TreeLeaf;

export interface Tree {
  title: Text;
  /** Every tree starts at the node `start`. */
  nodes: Record<string, TreeNode>;
}

const YES = t('Ano', 'Yes');
const NO = t('Ne', 'No');
const q = (question: Text, ...answers: [Text, string][]): TreeQuestion => ({
  kind: 'question',
  question,
  answers: answers.map(([label, next]) => ({ label, next })),
});
const leaf = (tone: Tone, title: Text, page: string, ...steps: Text[]): TreeLeaf => ({
  kind: 'leaf',
  tone,
  title,
  steps,
  page,
});

export const TREES: Record<TreeName, Tree> = {
  dark: {
    title: t('Rekvizita zůstává tmavá', 'A prop stays dark'),
    nodes: {
      start: q(t('Svítí první pixel?', 'Is the first pixel lit?'), [YES, 'pix'], [NO, 'power']),
      power: q(t('Reaguje deska na USB?', 'Does the board react to USB?'), [YES, 'strip'], [NO, 'dead']),
      pix: q(
        t('Jak vypadá?', 'What does it look like?'),
        [t('Tmavá a hlášená jako chybějící', 'Dark and reported missing'), 'wrong'],
        [t('Červené bliknutí každé 2 s', 'Red flash every 2 s'), 'batt'],
        [t('Žlutá nebo modrá', 'Yellow or blue'), 'nosync'],
        [t('Zelená nebo fialová, ale tmavá', 'Green or purple but dark'), 'showdark'],
      ),
      dead: leaf(
        'bad',
        t('Deska nemá napájení', 'The board has no power'),
        'power',
        t('Nabijte baterii a zkontrolujte vypínač.', 'Charge the battery and check the switch.'),
        t('Zkuste jiný USB kabel, který přenáší data.', 'Try another USB cable that carries data.'),
        t('Přeměřte napětí na vstupu desky.', 'Measure the voltage at the board’s input.'),
      ),
      strip: leaf(
        'warn',
        t('Deska žije, pásek ne', 'The board is alive, the strip is not'),
        'wiring',
        t('Zkontrolujte napájení pásku a jeho zem.', 'Check the strip’s power and ground.'),
        t(
          'Ověřte, že data vedou do vstupu pásku (šipka směrem od desky).',
          'Check the data goes into the strip’s input (arrow pointing away from the board).',
        ),
        t('Prohlédněte pájené spoje prvního pixelu.', 'Inspect the solder joints at the first pixel.'),
      ),
      wrong: leaf(
        'warn',
        t('Špatná nebo stará show', 'Wrong or old show'),
        'runbook',
        t('V seznamu rekvizit najděte tu „bez této show“.', 'Find the prop listed "without this show".'),
        t('Mezi písněmi show znovu připravte.', 'Prepare the show again between songs.'),
        t('Zkontrolujte, že je rekvizita přiřazená ke slotu.', 'Check the prop is mapped to a slot.'),
      ),
      batt: leaf(
        'warn',
        t('Slabá baterie', 'Low battery'),
        'power',
        t('Vyměňte nebo nabijte baterii.', 'Swap or charge the battery.'),
        t('Před show nabíjejte všechny rekvizity naplno.', 'Charge every prop fully before the show.'),
      ),
      nosync: leaf(
        'warn',
        t('Rekvizita není synchronizovaná', 'The prop is not synchronised'),
        'live',
        t(
          'Modrá: rekvizita se nepřipojila k WiFi – zkontrolujte síť a heslo.',
          'Blue: the prop did not join the Wi-Fi – check the network and password.',
        ),
        t('Žlutá: spusťte Stagehand na stejné síti.', 'Yellow: start the Stagehand on the same network.'),
        t('Počkejte pár sekund, než barva zezelená.', 'Wait a few seconds for it to turn green.'),
      ),
      showdark: leaf(
        'warn',
        t('Show běží, ale je tmavá', 'The show runs but is dark'),
        'stagehand',
        t('Zkontrolujte master a blackout.', 'Check the master level and blackout.'),
        t(
          'Ověřte, že má slot rekvizity v této části show nějaké klipy.',
          'Check the prop’s slot has clips at this point of the show.',
        ),
      ),
    },
  },
  discovery: {
    title: t('Aplikace nevidí rekvizity', 'The app does not see the props'),
    nodes: {
      start: q(
        t('Jsou telefon i rekvizity na stejné WiFi?', 'Are the phone and the props on the same Wi-Fi?'),
        [YES, 'os'],
        [t('Nevím', 'Don’t know'), 'samenet'],
        [NO, 'samenet'],
      ),
      os: q(
        t('Na čem aplikace běží?', 'What does the app run on?'),
        [t('Windows', 'Windows'), 'win'],
        [t('Android', 'Android'), 'android'],
      ),
      win: q(
        t('Běží obě aplikace na tomto počítači?', 'Do both applications run on this computer?'),
        [YES, 'both'],
        [NO, 'firewall'],
      ),
      samenet: leaf(
        'warn',
        t('Připojte se k síti show', 'Join the show network'),
        'live',
        t('Připojte telefon ke stejné WiFi jako rekvizity.', 'Connect the phone to the same Wi-Fi as the props.'),
        t('Vypněte mobilní data a VPN.', 'Switch off mobile data and any VPN.'),
        t(
          'Hostovská síť často odděluje zařízení – použijte vlastní router.',
          'Guest networks often isolate devices – use a router of your own.',
        ),
      ),
      both: leaf(
        'warn',
        t('Obě aplikace chtějí port 45455', 'Both apps want port 45455'),
        'live',
        t('Nechte běžet jen jednu aplikaci, druhou zavřete.', 'Keep only one application running and close the other.'),
        t('Aplikaci, která zůstane, spusťte znovu.', 'Restart the one you keep.'),
      ),
      firewall: leaf(
        'warn',
        t('Firewall nebo veřejná síť', 'Firewall or public network'),
        'live',
        t('Nastavte síť ve Windows jako soukromou.', 'Set the network to private in Windows.'),
        t('Povolte aplikaci ve firewallu (UDP 45455).', 'Allow the application in the firewall (UDP 45455).'),
      ),
      android: leaf(
        'warn',
        t('Oprávnění v Androidu', 'Android permissions'),
        'stagehand',
        t('Povolte aplikaci přístup k zařízením v okolí.', 'Allow the app to find nearby devices.'),
        t('Vypněte úsporu baterie pro aplikaci.', 'Switch off battery saving for the app.'),
      ),
    },
  },
  colors: {
    title: t('Špatné barvy nebo pixely', 'Wrong colours or pixels'),
    nodes: {
      start: q(
        t('Jaká je první barva testu RGB?', 'What is the first colour of the RGB cycle test?'),
        [t('Červená', 'Red'), 'count'],
        [t('Zelená nebo modrá', 'Green or blue'), 'order'],
      ),
      count: q(
        t('Projde test pixelů všechny LED popořadě?', 'Does the pixel walk reach every LED in order?'),
        [YES, 'flicker'],
        [t('Jen prvních N', 'Only the first N'), 'firstn'],
        [t('Pozpátku', 'Backwards'), 'reverse'],
      ),
      order: leaf(
        'warn',
        t('Špatné pořadí barev', 'Wrong colour order'),
        'props',
        t(
          'V profilu rekvizity nastavte pořadí barev (např. GRB).',
          'Set the colour order in the prop’s profile (for example GRB).',
        ),
        t('Spusťte test RGB znovu: první musí být červená.', 'Run the RGB test again: red must come first.'),
      ),
      firstn: leaf(
        'warn',
        t('Špatný počet nebo přerušený řetěz', 'Wrong count or a broken chain'),
        'build',
        t('Zkontrolujte počet LED v profilu.', 'Check the LED count in the profile.'),
        t('Prohlédněte spoj za posledním svítícím pixelem.', 'Inspect the joint after the last lit pixel.'),
      ),
      reverse: leaf(
        'warn',
        t('Obrácený směr', 'Reversed direction'),
        'props',
        t('V profilu rekvizity obraťte směr pásku.', 'Reverse the strip direction in the prop’s profile.'),
      ),
      flicker: leaf(
        'ok',
        t('Hardware je v pořádku', 'The hardware is fine'),
        'power',
        t(
          'Bliká-li něco při vysokém jasu, zkontrolujte napájení a proudový rozpočet.',
          'If anything flickers at high brightness, check the power supply and the current budget.',
        ),
      ),
    },
  },
  sync: {
    title: t('Rekvizity nejsou synchronní', 'Props are out of sync'),
    nodes: {
      start: q(
        t('Rozcházejí se s hudbou, nebo mezi sebou?', 'Are they off from the music or from each other?'),
        [t('S hudbou', 'From the music'), 'audio'],
        [t('Mezi sebou', 'From each other'), 'net'],
      ),
      net: q(
        t('Má některá rekvizita synchronizaci nad 2 ms?', 'Is the sync above 2 ms for some prop?'),
        [YES, 'wifi'],
        [NO, 'two'],
      ),
      audio: leaf(
        'warn',
        t('Zpoždění zvuku', 'Audio latency'),
        'live',
        t('Pusťte zvuk kabelem, ne přes Bluetooth.', 'Play the audio by cable, not over Bluetooth.'),
        t(
          'Nastavte zpoždění LED proti zvuku podle klikací stopy.',
          'Set the LED delay against the audio with the click track.',
        ),
      ),
      wifi: leaf(
        'warn',
        t('Zarušená WiFi', 'Noisy WiFi'),
        'live',
        t(
          'Použijte vyhrazený router, jen 2,4 GHz, pevný kanál 1, 6 nebo 11.',
          'Use a dedicated router, 2.4 GHz only, fixed channel 1, 6 or 11.',
        ),
        t('Umístěte router vysoko a doprostřed.', 'Place the router high and central.'),
      ),
      two: leaf(
        'bad',
        t('Možná dva ovladače', 'Maybe two controllers'),
        'sync',
        t('Zkontrolujte, že show řídí jen jeden ovladač.', 'Check only one controller runs the show.'),
        t('Ostatní ovladače na síti zavřete.', 'Close any other controller on the network.'),
      ),
    },
  },
};
