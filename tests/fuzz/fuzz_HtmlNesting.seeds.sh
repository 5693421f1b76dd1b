#!/bin/bash
# Seeds: a deeply nested page (20 000 <div>), nested tables and lists,
# unclosed paragraphs, a script body holding tags, quoted '>' in attributes.
corpus="$1"
{ printf '<html><body>'; for i in $(seq 20000); do printf '<div>'; done; printf 'x'; for i in $(seq 20000); do printf '</div>'; done; printf '</body></html>'; } > "$corpus/deep.html"
printf '<table><tr><td><table><tr><td><ul><li><ol><li>x</ol></ul></td></tr></table></td></tr></table>' > "$corpus/tables.html"
printf '<p>a<p>b<p>c<b><i>d</b></i><br/><img src="x>y">' > "$corpus/unclosed.html"
printf '<div><script>if (a<b) s = "</div>";</script><style>p>b{}</style><!-- <div> --></div>' > "$corpus/raw.html"
