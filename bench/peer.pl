#!/usr/bin/perl
# The same four rules as a plain script: the yardstick for a straightforward implementation.
# Rewrites a file only when its text changed, with the file's first line break after every line
# (LF when it has none), as the program does on POSIX.
use strict;
use warnings;

for my $file (@ARGV) {
    open(my $in, '<:raw', $file) or die "$file: $!";
    local $/;
    my $text = <$in>;
    close $in;
    $text = '' unless defined $text;
    my $bom = '';
    $bom = $1 if $text =~ s/^(\xEF\xBB\xBF)//;
    my @orig = split /\r\n|\r|\n/, $text, -1;
    pop @orig if @orig && $orig[-1] eq '' && $text =~ /[\r\n]\z/;
    @orig = () if $text eq '';
    (my $trimmed = $text) =~ s/^[\x00-\x20]+|[\x00-\x20]+\z//g;
    my @lines = $trimmed eq '' ? () : split /\r\n|\r|\n/, $trimmed, -1;
    my @out;
    for my $line (@lines) {
        $line =~ s/^[\x00-\x20]+|[\x00-\x20]+\z//g;
        $line =~ s/ {4,}/   /g;
        next if $line eq '' && @out && $out[-1] eq '';
        push @out, $line;
    }
    next if join("\r\n", @out) . "\r\n" eq join("\r\n", @orig) . "\r\n" && @out == @orig;
    my ($eol) = $text =~ /(\r\n|\r|\n)/;
    $eol = "\n" unless defined $eol;
    my $tmp = "$file.peer-tmp";
    open(my $o, '>:raw', $tmp) or die "$tmp: $!";
    print $o $bom, map { "$_$eol" } @out;
    close $o or die "$tmp: $!";
    rename $tmp, $file or die "$file: $!";
}
