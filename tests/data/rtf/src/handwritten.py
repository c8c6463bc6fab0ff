"""Writes the hand-written documents of tests/data/rtf (and their expected plain text and
hyperlinks) as the common producers write them: Word-like (CR LF lines, \\ansicpg escapes,
\\uc1 with fallbacks), WordPad-like fonts of other character sets, TextEdit-like (\\uc0,
backslash-newline paragraphs), the old Mac and DOS character sets. The escapes are computed
here, so edit this file and run it rather than editing the documents."""
import os
D = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..') + '/'
def esc(s, cp):
    """Text as a Word-like writer puts it: ASCII as is, other bytes of the code page as \\'hh;
    for double-byte code pages the trail byte raw when it is a plain ASCII letter/digit/punct."""
    out = []
    for ch in s:
        if ch in '\\{}':
            out.append('\\' + ch); continue
        if ord(ch) < 128:
            out.append(ch); continue
        b = ch.encode(cp)
        if len(b) == 2 and 0x40 <= b[1] < 0x7f and chr(b[1]) not in '\\{}':
            out.append("\\'%02x%s" % (b[0], chr(b[1])))
        else:
            out.append(''.join("\\'%02x" % x for x in b))
    return ''.join(out)
def uesc(s, fallback_cp=None):
    out = []
    for ch in s:
        if ord(ch) < 128:
            out.append('\\' + ch if ch in '\\{}' else ch); continue
        units = ch.encode('utf-16-le')
        for i in range(0, len(units), 2):
            u = int.from_bytes(units[i:i+2], 'little')
            if u > 32767: u -= 65536
            fb = '?'
            if fallback_cp:
                try: fb = ''.join("\\'%02x" % x for x in ch.encode(fallback_cp))
                except UnicodeEncodeError: fb = '?'
            out.append('\\u%d%s' % (u, fb))
    return ''.join(out)
def write(name, rtf, txt, links=None, crlf=False, enc='ascii'):
    data = rtf.replace('\n', '\r\n') if crlf else rtf
    open(D + name + '.rtf', 'wb').write(data.encode(enc) if isinstance(data, str) else data)
    open(D + name + '.txt', 'w', encoding='utf-8', newline='').write(txt)
    if links is not None:
        open(D + name + '.links', 'w', encoding='utf-8', newline='').write(''.join(t + '\t' + x + '\n' for t, x in links))

WORDHEAD = r'''{\rtf1\adeflang1025\ansi\ansicpg1252\uc1\adeff31507\deff0\stshfdbch31505\stshfloch31506\stshfhich31506\stshfbi31507\deflang1033\deflangfe1033\themelang1033\themelangfe0\themelangcs0{\fonttbl{\f0\fbidi \froman\fcharset0\fprq2{\*\panose 02020603050405020304}Times New Roman;}{\f1\fbidi \fswiss\fcharset0\fprq2{\*\panose 020b0604020202020204}Arial;}
{\f37\fbidi \fswiss\fcharset0\fprq2{\*\panose 020f0502020204030204}Calibri;}{\flomajor\f31500\fbidi \froman\fcharset0\fprq2{\*\panose 02020603050405020304}Times New Roman;}}{\colortbl;\red0\green0\blue0;\red0\green0\blue255;\red0\green255\blue255;}
{\*\defchp \f31506\fs22 }{\*\defpap \ql \li0\ri0\sa160\sl259\slmult1\widctlpar\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0\itap0 }\noqfpromote {\stylesheet{\ql \li0\ri0\sa160\sl259\slmult1\widctlpar\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0\itap0 \rtlch\fcs1 \af31507\afs22\alang1025 \ltrch\fcs0 
\f31506\fs22\lang1033\langfe1033\cgrid\langnp1033\langfenp1033 \snext0 \sqformat \spriority0 Normal;}{\*\cs10 \additive \ssemihidden \sunhideused \spriority1 Default Paragraph Font;}{\*\cs15 \additive \rtlch\fcs1 \af0 \ltrch\fcs0 \ul\cf2 \sbasedon10 \sunhideused \styrsid5386517 Hyperlink;}}
{\*\rsidtbl \rsid1334532\rsid5386517}{\mmathPr\mmathFont34\mbrkBin0\mbrkBinSub0\msmallFrac0\mdispDef1\mlMargin0\mrMargin0\mdefJc1\mwrapIndent1440\mintLim0\mnaryLim1}{\info{\title %s}{\author A. Writer}{\operator A. Writer}{\creatim\yr2024\mo3\dy14\hr9\min30}
{\revtim\yr2024\mo3\dy14\hr9\min42}{\version2}{\edmins12}{\nofpages1}{\nofwords40}{\nofchars230}{\nofcharsws268}{\vern49}}{\*\xmlnstbl {\xmlns1 http://schemas.example.com/office/word/2003/wordml}}\paperw12240\paperh15840\margl1440\margr1440\margt1440\margb1440\gutter0\ltrsect 
\widowctrl\ftnbj\aenddoc\trackmoves0\trackformatting1\donotembedsysfont1\relyonvml0\donotembedlingdata0\grfdocevents0\validatexml1\showplaceholdtext0\ignoremixedcontent0\saveinvalidxml0\showxmlerrors1\noxlattoyen\expshrtn\noultrlspc\dntblnsbdb\nospaceforul\formshade\horzdoc\dgmargin\dghspace180
\dgvspace180\dghorigin1440\dgvorigin1440\dghshow1\dgvshow1\jexpand\viewkind1\viewscale100\pgbrdrhead\pgbrdrfoot\splytwnine\ftnlytwnine\htmautsp\nolnhtadjtbl\useltbaln\alntblind\lytcalctblwd\lyttblrtgr\lnbrkrule\nobrkwrap\snaptogridincell\allowfieldendsel\wrppunct\asianbrkrule\rsidroot1334532
\newtblstyruls\nogrowautofit\usenormstyforlist\noindnmbrts\felnbrelev\nocxsptable\indrlsweleven\noafcnsttbl\afelev\utinl\hwelev\spltpgpar\notcvasp\notbrkcnstfrctbl\notvatxbx\krnprsnet\cachedcolbal \nouicompat \fet0{\*\wgrffmtfilter 2450}\nofeaturethrottle1\ilfomacatclnup0\ltrpar \sectd \ltrsect
\linex0\headery708\footery708\colsx708\endnhere\sectlinegrid360\sectdefaultcl\sftnbj {\*\pnseclvl1\pnucrm\pnstart1\pnindent720\pnhang {\pntxta .}}{\*\pnseclvl2\pnucltr\pnstart1\pnindent720\pnhang {\pntxta .}}'''
PARD = r'''\pard\plain \ltrpar\ql \li0\ri0\sa160\sl259\slmult1\widctlpar\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0\itap0 \rtlch\fcs1 \af31507\afs22\alang1025 \ltrch\fcs0 \f31506\fs22\lang1033\langfe1033\cgrid\langnp1033\langfenp1033 '''
R = r'{\rtlch\fcs1 \af31507 \ltrch\fcs0 \insrsid5386517 '
RB = r'{\rtlch\fcs1 \ab\af31507 \ltrch\fcs0 \b\insrsid5386517 '
WORDTAIL = r'''{\*\themedata 504b030414000600080000002100e9de0fbfff0000001c020000130000005b436f6e74656e745f54797065735d2e786d6cac91cb4ec3301045f748fc83e52d4a
9cb2400825e982c78ec7a27cc0c8992416c9d8b2a755fbf74cd25442a820166c2cd933f79e3be372bd1f07b5c3989ca74aaff2422b24eb1b475da5df374fd9ad}
{\*\datastore 0105000002000000180000004d73786d6c322e534158584d4c5265616465722e362e3000000000000000000000060000
d0cf11e0a1b11ae1000000000000000000000000000000003e000300feff090006000000000000000000000001000000010000000000000000100000feffffff00000000feffffff0000000000000000ffffffff}'''

# 1. A Word-like letter: cp1252 escapes for quotes, dashes, euro; control words for quotes.
body = PARD + R + r"The \'93quarterly\'94 note\'85 it\rquote s here }" + RB + "now}" + R + r""".
\par Prices: 5\'80 \'96 10\'80, or \'a35 \'97 about \'bd off. Caf\'e9 na\'efve \'ab\'a0ol\'e9\'a0\'bb
\par \'95\tab First point
\par \'95\tab Second point with \u8364\'80 and \u8482\'99 and \u8804\'3f
\par Don\'92t stop\emdash never\endash ever \ldblquote here\rdblquote  and \lquote there\rquote .}""" + R + r"""
\par }"""
rtf = WORDHEAD % 'Quarterly note' + '\n' + body + '\n' + WORDTAIL + '}'
txt = ('The “quarterly” note… it’s here now.\n'
       'Prices: 5€ – 10€, or £5 — about ½ off. Café naïve «\u00a0olé\u00a0»\n'
       '•\tFirst point\n'
       '•\tSecond point with € and ™ and ≤\n'
       'Don’t stop—never–ever “here” and ‘there’.\n')
write('word_cp1252', rtf, txt, crlf=True)

# 2. Cyrillic under cp1251, escaped as Word does, one paragraph raw 8-bit as older writers do.
lines = ['Привет, мир!', 'Жили-были царь и царица.', 'ёлка и ЁЛКА — «кавычки» № 5']
rtf = (r'{\rtf1\ansi\ansicpg1251\deff0\nouicompat\deflang1049{\fonttbl{\f0\fswiss\fprq2\fcharset204 Arial;}{\f1\froman\fprq2\fcharset204 Times New Roman;}}' + '\n'
       r'{\*\generator Writer 10.0;}\viewkind4\uc1 ' + '\n'
       r'\pard\sa200\sl276\slmult1\f0\fs22\lang1049 ' + esc(lines[0], 'cp1251') + r'\par' + '\n'
       r'{\b ' + esc('Жили-были', 'cp1251') + '}' + esc(' царь и царица.', 'cp1251') + r'\par' + '\n'
       + esc(lines[2], 'cp1251') + r'\par' + '\n')
raw = 'Сырые байты: Съешь ещё.'
data = rtf.encode('ascii') + raw.encode('cp1251') + b'\\par\n' + esc('Конец', 'cp1251').encode() + b'}\n'
open(D + 'cyrillic_cp1251.rtf', 'wb').write(data.replace(b'\n', b'\r\n'))
open(D + 'cyrillic_cp1251.txt', 'w', encoding='utf-8', newline='').write('\n'.join(lines) + '\n' + raw + '\nКонец')

# 3. Japanese: \ansicpg932 with a \fcharset128 font; double-byte escapes with raw ASCII trail bytes,
# a trail byte that is a backslash (escaped), \uc2 with two escapes as the fallback.
j1 = '日本語のテキスト。表示とソフト'
j2 = 'ひらがな、カタカナ、漢字'
rtf = (r'{\rtf1\ansi\ansicpg932\deff0\nouicompat\deflang1033\deflangfe1041{\fonttbl{\f0\fnil\fcharset128 ' + esc('明朝', 'cp932') + r';}{\f1\fswiss\fcharset0 Arial;}}' + '\n'
       r'{\*\generator Writer 10.0;}\viewkind4\uc1 ' + '\n'
       r'\pard\sa200\sl276\slmult1\f0\fs21\lang1041 ' + esc(j1, 'cp932') + r'\par' + '\n'
       + esc(j2, 'cp932') + r'\f1  (ASCII) \f0 ' + r"{\uc2\u12354\'82\'a0\u8364\'81\'8f}" + r' ' + esc('終わり', 'cp932') + r'\par' + '\n}\n')
write('japanese_cp932', rtf, j1 + '\n' + j2 + ' (ASCII) あ€ 終わり\n', crlf=True)

# 4. A Western document with runs in fonts of other character sets, as WordPad and Word write them.
runs = [(128, 'cp932', 'こんにちは'), (129, 'cp949', '안녕하세요'), (134, 'gbk', '你好'), (136, 'big5', '你好'),
        (161, 'cp1253', 'Γειά σου'), (162, 'cp1254', 'Günaydın'), (177, 'cp1255', 'שלום'), (178, 'cp1256', 'مرحبا'),
        (186, 'cp1257', 'Ačiū'), (204, 'cp1251', 'Привет'), (222, 'cp874', 'สวัสดี'), (238, 'cp1250', 'Dzień dobry')]
ft = ''.join(r'{\f%d\fnil\fcharset%d Font%d;}' % (i + 1, cs, cs) for i, (cs, _, _) in enumerate(runs))
body = ''
for i, (cs, cp, s) in enumerate(runs):
    body += r'\f%d\lang1033 ' % (i + 1) + esc(s, cp) + r'\f0 , '
rtf = (r'{\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}' + ft + '}\n'
       r'\viewkind4\uc1 \pard\sa200\sl276\slmult1\f0\fs22\lang9 Greetings: ' + body + r'\f0 and caf\'e9.\par' + '\n}\n')
write('charsets_wordpad', rtf, 'Greetings: ' + ''.join(s + ', ' for _, _, s in runs) + 'and café.\n', crlf=True)

# 5. TextEdit style: \uc0\uN, backslash-newline paragraphs, Latin-1 as \'hh.
rtf = (r'{\rtf1\ansi\ansicpg1252\cocoartf2709' + '\n'
       r'\cocoatextscaling0\cocoaplatform0{\fonttbl\f0\fswiss\fcharset0 Helvetica;\f1\fswiss\fcharset0 Helvetica-Bold;}' + '\n'
       r'{\colortbl;\red255\green255\blue255;}' + '\n'
       r'{\*\expandedcolortbl;;}' + '\n'
       r'\paperw11900\paperh16840\margl1440\margr1440\vieww11520\viewh8400\viewkind0' + '\n'
       r'\pard\tx566\tx1133\tx1700\tx2267\tx2834\tx3401\tx3968\tx4535\tx5102\tx5669\tx6236\tx6803\pardirnatural\partightenfactor0' + '\n\n'
       r"\f0\fs24 \cf0 Caf\'e9 cr\'e8me br\'fbl\'e9e" + '\\\n'
       r"Second line with \uc0\u8220 quotes\u8221  and \'e9t\'e9 and an emoji \u55357 \u56832 ." + '\\\n'
       '\\\n'
       r'\f1\b Bold \f0\b0 text after an empty line.' + '\\\n'
       r'Tabs\tab inside, a backslash \\ and braces \{ \}.}')
write('textedit', rtf, 'Café crème brûlée\nSecond line with “quotes” and été and an emoji 😀.\n\nBold text after an empty line.\nTabs\tinside, a backslash \\ and braces { }.')


def cellprops(x):
    return (r'\clvertalt\clbrdrt\brdrs\brdrw10 \clbrdrl\brdrs\brdrw10 \clbrdrb\brdrs\brdrw10 \clbrdrr\brdrs\brdrw10 '
            r'\cltxlrtb\clftsWidth3\clwWidth3116\clshdrawnil \cellx%d' % x)
TROWD = (r'\trowd \irow%d\irowband%d\ltrrow\ts11\trgaph108\trleft-108\trbrdrt\brdrs\brdrw10 \trbrdrl\brdrs\brdrw10 \trbrdrb\brdrs\brdrw10 '
         r'\trbrdrr\brdrs\brdrw10 \trbrdrh\brdrs\brdrw10 \trbrdrv\brdrs\brdrw10 \trftsWidth1\trftsWidthB3\trftsWidthA3\trautofit1\trpaddl108\trpaddr108'
         r'\trpaddfl3\trpaddft3\trpaddfb3\trpaddfr3\tblrsid5386517\tbllkhdrrows\tbllklastrow\tbllkhdrcols\tbllklastcol\tblind0\tblindtype3 ')
CELLPARD = (r'\pard\plain \ltrpar\ql \li0\ri0\widctlpar\intbl\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0\yts11 \rtlch\fcs1 '
            r'\af31507\afs22\alang1025 \ltrch\fcs0 \f31506\fs22\lang1033\langfe1033\cgrid\langnp1033\langfenp1033 ')
ROWPARD = (r'\pard\plain \ltrpar\ql \li0\ri0\sa160\sl259\slmult1\widctlpar\intbl\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0 '
           r'\rtlch\fcs1 \af31507\afs22\alang1025 \ltrch\fcs0 \f31506\fs22\lang1033\langfe1033\cgrid\langnp1033\langfenp1033 ')
def row(i, cells):
    props = TROWD % (i, i) + ''.join(cellprops(3008 + 3116 * k) for k in range(len(cells)))
    s = props + CELLPARD + '\n'
    for c in cells:
        s += R + c + r'\cell }'
    s += '\n' + ROWPARD + R + '\n' + props + r'\row }' + '\n'
    return s
rows = [('Name', 'Qty', 'Note'), (r'\'c4pfel', '12', ''), ('', '', 'last'), (r'two}' + R + r'\par lines', 'x', r'y \'96 z')]
body = PARD + R + r'Before the table.\par }' + '\n' + ''.join(row(i, c) for i, c in enumerate(rows)) + PARD + R + r'After the table.\par }'
rtf = WORDHEAD % 'Table' + '\n' + body + '\n}'
write('word_table', rtf, 'Before the table.\nName\tQty\tNote\nÄpfel\t12\t\n\t\tlast\ntwo\nlines\tx\ty – z\nAfter the table.\n', crlf=True)

# Fields: hyperlinks as Word writes them (instruction split over groups, a data field, \l and \t switches),
# a page field, and the forms of other producers.
F = r'{\rtlch\fcs1 \af31507 \ltrch\fcs0 \insrsid5386517 '
body = (PARD + R + 'Visit }' + r'{\field{\*\fldinst ' + F + r' HYPERLINK "https://example.com/path?q=1&r=2" }' + F +
        r'{\*\datafield 00d0c9ea79f9bace118c8200aa004ba90b02000000170000002100000068007400740070003a002f002f00}}}{\fldrslt ' +
        r'{\rtlch\fcs1 \af31507 \ltrch\fcs0 \cs15\ul\cf2\insrsid5386517 Example }{\rtlch\fcs1 \ab\af31507 \ltrch\fcs0 \cs15\b\ul\cf2\insrsid5386517 site}}}' +
        r'\sectd \ltrsect\linex0\endnhere\sectlinegrid360\sectdefaultcl\sftnbj ' + R + ' on page }' +
        r'{\field{\*\fldinst ' + F + r' PAGE   \\* MERGEFORMAT }}{\fldrslt ' + F + r'1}}}' + R + '.\n' +
        r'\par See }{\field\fldedit{\*\fldinst ' + F + r' HYPERLINK \\l "_Toc100" }}{\fldrslt ' + F + r'Chapter 1}}}' + R + ' and }' +
        r'{\field{\*\fldinst ' + F + r' HYPERLINK "https://example.org/caf\'e9" \\t "_blank" }}{\fldrslt ' + F + r"Caf\'e9 \u8211\'96 menu}}}" + R + '.\n' +
        r'\par LibreOffice: }{{\field{\*\fldinst HYPERLINK "https://example.net/" }{\fldrslt {\loch\loch\cf9\ul\ulc0\loch' + '\n' +
        r'the net}{}}}\loch' + '\n' + r' and pandoc: {\field{\*\fldinst{HYPERLINK "mailto:someone@example.com"}}{\fldrslt{\ul' + '\n' +
        'mail\n}}}\n' + r' and TextEdit: {\field{\*\fldinst{HYPERLINK "https://www.example.com/"}}{\fldrslt \cf2 \ul \ulc2 Example}}.' + '\n' +
        r'\par }')
rtf = WORDHEAD % 'Fields' + '\n' + body + '\n}'
write('fields', rtf, 'Visit Example site on page 1.\nSee Chapter 1 and Café – menu.\nLibreOffice: the net and pandoc: mail and TextEdit: Example.\n',
      links=[('https://example.com/path?q=1&r=2', 'Example site'), ('_Toc100', 'Chapter 1'), ('https://example.org/café', 'Café – menu'),
             ('https://example.net/', 'the net'), ('mailto:someone@example.com', 'mail'), ('https://www.example.com/', 'Example')], crlf=True)

# Pictures as Word writes them: the PNG for new readers and a metafile for old ones, hex broken into lines.
png = '89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154789c63f8dfc0000004010180c52a185d0000000049454e44ae426082'
wmf = '010009000003960100001000100100000000100100002606' * 6
def hexlines(h): return '\n'.join(h[i:i + 128] for i in range(0, len(h), 128))
pict = (r'{\*\shppict{\pict{\*\picprop\shplid1025{\sp{\sn shapeType}{\sv 75}}{\sp{\sn fFlipH}{\sv 0}}{\sp{\sn fFlipV}{\sv 0}}{\sp{\sn fLayoutInCell}{\sv 1}}}'
        r'\picscalex100\picscaley100\piccropl0\piccropr0\piccropt0\piccropb0\picw26\pich26\picwgoal15\pichgoal15\pngblip\bliptag255{\*\blipuid 000000ff00000000000000000000000000}' + '\n' +
        hexlines(png) + r'}}{\nonshppict{\pict\picscalex100\picscaley100\piccropl0\piccropr0\piccropt0\piccropb0\picw26\pich26\picwgoal15\pichgoal15\wmetafile8\bliptag255\blipupi96{\*\blipuid 000000ff00000000000000000000000000}' + '\n' +
        hexlines(wmf) + '}}')
body = PARD + R + 'Before }' + R + pict + '}' + R + 'after.\n\\par A bare picture: }{\\pict\\pngblip\\picw1\\pich1 ' + png + '}' + R + '.\n\\par }'
rtf = WORDHEAD % 'Pictures' + '\n' + body + '\n}'
write('word_pictures', rtf, 'Before   after.\nA bare picture:  .\n', crlf=True)

# Headers, footers, footnotes, bookmarks: their text stays out, their paragraph marks stay in.
HF = r'\ltrpar \pard\plain \ltrpar\s17\ql \li0\ri0\widctlpar\tqc\tx4680\tqr\tx9360\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0\itap0 '
def hf(kind, text): return '{\\' + kind + ' ' + HF + R + text + '}' + R + '\n\\par }}'
rtf = (WORDHEAD % 'Notes' + r'{\*\ftnsep \ltrpar \pard\plain \ltrpar\ql \li0\ri0\widctlpar\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0\itap0 ' + R + r'\chftnsep ' + '\n' + r'\par }}' +
       r'{\*\ftnsepc \ltrpar \pard\plain \ltrpar\ql \li0\ri0\widctlpar\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0\itap0 ' + R + r'\chftnsepc ' + '\n' + r'\par }}' + '\n' +
       hf('headerl', 'Left header') + hf('headerr', 'Right header') + hf('footerl', 'Left footer') +
       '{\\footerr ' + HF + R + r'Page }{\field{\*\fldinst ' + F + r' PAGE }}{\fldrslt ' + F + r'2}}}' + R + '\n\\par }}' +
       hf('headerf', 'First header') + hf('footerf', 'First footer') + '\n' +
       PARD + r'{\*\bkmkstart _Toc100}' + R + r'Chapter one}{\*\bkmkend _Toc100}' + R + '\n' + r'\par Body text with a note}' +
       r'{\rtlch\fcs1 \af31507 \ltrch\fcs0 \cs16\super\insrsid5386517 \chftn {\footnote \ltrpar \pard\plain \ltrpar\s18\ql \li0\ri0\widctlpar\wrapdefault\aspalpha\aspnum\faauto\adjustright\rin0\lin0\itap0 '
       r'{\rtlch\fcs1 \af31507 \ltrch\fcs0 \cs16\super\insrsid5386517 \chftn }' + R + r' The note\rquote s text.}}}' + R + ' and more.\n' +
       r'\par {\*\atnid AW}{\*\atnauthor A. Writer}\chatn {\*\annotation \pard\plain ' + R + r'A comment}}' + r'The end.' + '\n' + r'\par }' + '\n}')
write('word_headers_notes', rtf, '\n' * 8 + 'Chapter one\nBody text with a note and more.\nThe end.\n', crlf=True)

# Alternatives: only the Unicode one reaches the text.
rtf = (r"{\rtf1\ansi\ansicpg1252\uc1\deff0{\fonttbl{\f0\fswiss Arial;}}{\info{\upr{\title Caf\'e9}{\*\ud{\title Caf\u233\'e9}}}}" + '\n'
       r"\pard\f0 {\upr{Stra\'dfe}{\*\ud{Stra\u223\'dfe}}} and {\upr{\'3f\'3f}{\*\ud{\u26085\'3f\u26412\'3f}}}.\par" + '\n}')
write('upr', rtf, 'Straße and 日本.\n')

# The old document character sets: Mac Roman and the DOS code page.
rtf = (r"{\rtf1\mac\deff2 {\fonttbl{\f2\froman New York;}}{\colortbl;\red0\green0\blue0;}" + '\r'
       r"\pard\plain \f2 \'d2Caf\'8e cr\'8fme\'d3 \'d0 gr\'9f\'a7e \'a5 \'c9\par" + '\r}')
write('mac_roman', rtf, '“Café crème” – grüße • …\n')
rtf = r"{\rtf1\pc\deff0{\fonttbl{\f0\fmodern Courier;}}\f0 Gr\'81\'e1e \'9c5 \'f1\'f2\'f3\par}"
write('dos_pc', rtf, 'Grüße £5 ±≥≤\n')

# The README's sample: a short letter with a placeholder split by formatting.
body = (PARD + R + r"Dear \'ab" + 'NA}' + RB + r'ME}' + R + r"\'bb,\par thank you for your order of 3 \'93Caf\'e9\'94 mugs \'96 they ship today.\par }" + '\n' +
        ''.join(row(i, c) for i, c in enumerate([('Item', 'Count', 'Price'), ('Mug', '3', r"12,50 \'80")])) +
        PARD + R + 'Track it at }' + r'{\field{\*\fldinst ' + F + r' HYPERLINK "https://shop.example.com/track?id=42" }}{\fldrslt ' +
        r'{\rtlch\fcs1 \af31507 \ltrch\fcs0 \cs15\ul\cf2\insrsid5386517 the shop\rquote s page}}}' + R + '.\n' +
        r"\par " + uesc('Спасибо! ありがとう!') + r'\par Kind regards,\line The Shop\par }')
rtf = WORDHEAD % 'Order' + '\n' + body + '\n}'
write('sample', rtf, 'Dear «NAME»,\nthank you for your order of 3 “Café” mugs – they ship today.\nItem\tCount\tPrice\nMug\t3\t12,50 €\n'
      'Track it at the shop’s page.\nСпасибо! ありがとう!\nKind regards,\nThe Shop\n',
      links=[('https://shop.example.com/track?id=42', 'the shop’s page')], crlf=True)

# WordPad-style lists: the bullet or number of each item in \pntext, which is plain text.
rtf = (r'{\rtf1\ansi\ansicpg1252\deff0\nouicompat\deflang1033{\fonttbl{\f0\fnil\fcharset0 Calibri;}{\f1\fnil\fcharset2 Symbol;}}' + '\n'
       r'{\*\generator Writer 10.0;}\viewkind4\uc1 ' + '\n'
       r'\pard\sa200\sl276\slmult1\f0\fs22\lang9 Shopping:\par' + '\n\n'
       r"\pard{\pntext\f1\'B7\tab}{\*\pn\pnlvlblt\pnf1\pnindent0{\pntxtb\'B7}}\fi-360\li720\sa200\sl276\slmult1 Milk\par" + '\n'
       r"{\pntext\f1\'B7\tab}Bread\par" + '\n\n'
       r'\pard{\pntext\f0 1.\tab}{\*\pn\pnlvlbody\pnf0\pnindent0\pnstart1\pndec{\pntxta.}}' + '\n'
       r'\fi-360\li720\sa200\sl276\slmult1 First\par' + '\n'
       r'{\pntext\f0 2.\tab}Second\par' + '\n\n'
       r'\pard\sa200\sl276\slmult1 Done.\par' + '\n}\n')
write('wordpad_lists', rtf, 'Shopping:\n·\tMilk\n·\tBread\n1.\tFirst\n2.\tSecond\nDone.\n', crlf=True)
