# fish completion for vextal: its options, the values of --color, and file names for the
# two names (fish offers files by itself).
complete -c vextal -o o -d "Show the original file's name in the header"
complete -c vextal -o b -d 'Bytes only: no strings'
complete -c vextal -l ignore-initial -x -d 'Leave out the first bytes (SKIP or SKIP1:SKIP2)'
complete -c vextal -l bytes -x -d 'Compare at most this many bytes'
complete -c vextal -l summary -d 'Print a line of counts after the listing'
complete -c vextal -l git -d "Run as git's external diff driver"
complete -c vextal -l color -x -a 'auto always never' -d 'Colour the listing'
complete -c vextal -l colour -x -a 'auto always never' -d 'Colour the listing'
complete -c vextal -l progress -d 'Draw the progress line whenever stderr is a terminal'
complete -c vextal -l no-progress -d 'Never draw the progress line'
complete -c vextal -l recursive -d 'Walk two directories as trees'
complete -c vextal -l json -d 'Write JSON Lines, one object a line, for programs'
complete -c vextal -l help -d 'Show the usage text'
