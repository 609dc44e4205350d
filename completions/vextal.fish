# fish completion for vextal: its options, the values of --color, and file names for the
# two names, for --exclude-from and --patch (fish offers files by itself).
complete -c vextal -o o -d "Show the original file's name in the header"
complete -c vextal -o b -d 'Bytes only: no strings'
complete -c vextal -l ignore-initial -x -d 'Leave out the first bytes (SKIP or SKIP1:SKIP2)'
complete -c vextal -l bytes -x -d 'Compare at most this many bytes'
complete -c vextal -l summary -d 'Print a line of counts after the listing'
complete -c vextal -l brief -d 'No listing: a line for each pair that differs'
# A pattern names no file, so none is offered for it.
complete -c vextal -l exclude -x -d 'In a walk, leave out the names that match a shell pattern'
complete -c vextal -l exclude-from -r -F -d 'In a walk, leave out the names that match a pattern of FILE'
complete -c vextal -l patch -r -F -d 'No listing: write a patch (.vcdiff, .vcd, .xd3 or .bps) that makes the changed file'
complete -c vextal -l ignore -x -d 'Take LENGTH bytes of both files at OFFSET as equal (OFFSET:LENGTH)'
complete -c vextal -l ignore-stamps -d 'Take the fields that builds stamp as equal where both files hold them'
complete -c vextal -l context -x -d 'Show up to N equal bytes before and after each region'
complete -c vextal -l map -d 'A picture of where the files differ, in place of the listing (--map=ROWS)'
complete -c vextal -l git -d "Run as git's external diff driver"
complete -c vextal -l color -x -a 'auto always never' -d 'Colour the listing'
complete -c vextal -l colour -x -a 'auto always never' -d 'Colour the listing'
complete -c vextal -l progress -d 'Draw the progress line whenever stderr is a terminal'
complete -c vextal -l no-progress -d 'Never draw the progress line'
complete -c vextal -l recursive -d 'Walk two directories as trees'
complete -c vextal -l archives -d 'Walk the names as trees, each archive a directory of its members'
complete -c vextal -l align -d 'Find where the files come back in step after an insertion or deletion'
complete -c vextal -l json -d 'Write JSON Lines, one object a line, for programs'
complete -c vextal -l help -d 'Show the usage text'
complete -c vextal -l version -d 'Show the version'
