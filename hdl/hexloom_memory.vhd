-- A word-wide memory preloaded from a hexloom image, for simulation and for
-- FPGA synthesis: the VHDL twin of hexloom_memory.v, with the same generics,
-- ports and behaviour, so that a design can change language without renaming
-- anything.
--
-- hexloom writes one byte per address, at the byte addresses the firmware is
-- linked for. Word i of this memory holds the bytes at BASE + i * BYTES_PER_WORD
-- onwards: the byte at the lowest address is the least significant one, or
-- with BIG_ENDIAN = 1 the most significant one. Bytes the image does not set
-- read as FILL.
--
--   imem : entity work.hexloom_memory
--       generic map (
--           IMAGE => "firmware.hex", BASE => x"80000000", WORDS => 16384,
--           BYTES_PER_WORD => 4, BIG_ENDIAN => 0, FILL => x"00")
--       port map (
--           clk => clk,
--           read_address => word_index, read_data => instruction,
--           write_bytes => "0000", write_address => (others => '0'),
--           write_data => (others => '0'));
--
-- Addresses are word indexes: (byte address - BASE) / BYTES_PER_WORD. Reads
-- and writes take effect at the rising clock edge; with READ_LATENCY = 1 the
-- word read arrives one clock after its address (block RAM), with 0 at once.
-- write_bytes(k) writes byte lane k (bits 8k+7 downto 8k) of write_data.
--
-- The image is read with textio when the design is elaborated, as the
-- Verilog module reads it: a byte of the image outside the memory, a missing
-- image, a file that is no image (a token of more than two digits among
-- them) and generics that can't describe a memory stop the elaboration with
-- a failure, unless IGNORE_OUTSIDE = 1 makes the memory a window that takes
-- its own bytes of a larger image and skips the rest. IMAGE is a string, so
-- a simulator's command line can set it (ghdl -r top -gIMAGE=path): one
-- build runs any firmware. A word index at or beyond WORDS is reported once
-- as an error, reads FILL and is not written. The memory is a variable, not
-- a signal, which keeps a large one small in a simulator.
--
-- Synthesis reads the image the same way into the initial value of the
-- storage, which it infers as RAM (doc/vhdl.md shows GHDL's --synth, which
-- needs a line end after the image's last line).
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use ieee.math_real.all;
use std.textio.all;

entity hexloom_memory is
    generic (
        IMAGE : string := "firmware.hex";
        BASE : std_logic_vector(31 downto 0) := x"00000000";
        WORDS : integer := 1024;
        BYTES_PER_WORD : integer := 4; -- 1, 2, 4 or 8
        BIG_ENDIAN : integer := 0;
        FILL : std_logic_vector(7 downto 0) := x"00";
        IGNORE_OUTSIDE : integer := 0;
        READ_LATENCY : integer := 1; -- 0 or 1
        ADDRESS_BITS : integer := integer(ceil(log2(real(maximum(WORDS, 2)))))
    );
    port (
        clk : in std_logic;
        read_address : in std_logic_vector(ADDRESS_BITS - 1 downto 0);
        read_data : out std_logic_vector(8 * BYTES_PER_WORD - 1 downto 0);
        write_bytes : in std_logic_vector(BYTES_PER_WORD - 1 downto 0);
        write_address : in std_logic_vector(ADDRESS_BITS - 1 downto 0);
        write_data : in std_logic_vector(8 * BYTES_PER_WORD - 1 downto 0)
    );
end entity;

architecture behaviour of hexloom_memory is
    constant WIDTH : integer := 8 * BYTES_PER_WORD;
    subtype word_type is std_logic_vector(WIDTH - 1 downto 0);
    type words_type is array (natural range <>) of word_type;
    subtype address_type is unsigned(31 downto 0);

    -- Text as the Verilog module's %h and %0d print it.
    function hex(value : unsigned) return string is
        constant DIGITS : string(1 to 16) := "0123456789abcdef";
        variable text : string(1 to value'length / 4);
    begin
        for i in text'range loop
            text(i) := DIGITS(to_integer(value(value'length - 4 * i + 3 downto value'length - 4 * i)) + 1);
        end loop;
        return text;
    end function;

    function decimal(value : integer) return string is
    begin
        return integer'image(value);
    end function;

    function larger(a, b : integer) return integer is
    begin
        if a > b then
            return a;
        end if;
        return b;
    end function;

    -- Addresses with a 33rd bit, where sums of addresses must not wrap.
    constant WIDE_BASE : unsigned(33 downto 0) := resize(unsigned(BASE), 34);
    constant WIDE_BYTES : unsigned(33 downto 0) := resize(to_unsigned(larger(WORDS, 0), 31) *
                                                          to_unsigned(larger(BYTES_PER_WORD, 0) mod 16, 4), 34);
    constant WIDE_END : unsigned(33 downto 0) := WIDE_BASE + WIDE_BYTES; -- one past the last byte
    constant END_ADDRESS : address_type := WIDE_END(31 downto 0); -- 2^32 wraps to 0
    constant LAST_ADDRESS : address_type := END_ADDRESS - 1;
    constant LANE_BITS : natural := (BYTES_PER_WORD / 2) mod 2 + (BYTES_PER_WORD / 4) mod 2 * 2 +
                                    (BYTES_PER_WORD / 8) mod 2 * 3;

    -- Stops the elaboration when the generics describe no memory, at the first
    -- that does not.
    function describes_a_memory return boolean is
    begin
        if BYTES_PER_WORD /= 1 and BYTES_PER_WORD /= 2 and BYTES_PER_WORD /= 4 and BYTES_PER_WORD /= 8 then
            report "hexloom_memory: BYTES_PER_WORD is " & decimal(BYTES_PER_WORD) & ", not 1, 2, 4 or 8"
                severity failure;
        elsif WORDS < 1 then
            report "hexloom_memory: WORDS is " & decimal(WORDS) & "; a memory holds at least one word"
                severity failure;
        elsif to_integer(unsigned(BASE(2 downto 0))) mod BYTES_PER_WORD /= 0 then
            report "hexloom_memory: BASE " & hex(unsigned(BASE)) & " is not a multiple of BYTES_PER_WORD " &
                   decimal(BYTES_PER_WORD)
                severity failure;
        elsif WIDE_END > shift_left(to_unsigned(1, 34), 32) then
            report "hexloom_memory: BASE " & hex(unsigned(BASE)) & " + WORDS " & decimal(WORDS) &
                   " * BYTES_PER_WORD " & decimal(BYTES_PER_WORD) & " runs past the 32-bit addresses"
                severity failure;
        elsif READ_LATENCY /= 0 and READ_LATENCY /= 1 then
            report "hexloom_memory: READ_LATENCY is " & decimal(READ_LATENCY) & ", not 0 or 1"
                severity failure;
        elsif ADDRESS_BITS < 1 or ADDRESS_BITS > 31 then
            -- A word index is a VHDL integer here.
            report "hexloom_memory: ADDRESS_BITS is " & decimal(ADDRESS_BITS) & ", not 1 to 31"
                severity failure;
        else
            return true;
        end if;
        return false;
    end function;
    constant DESCRIBES_A_MEMORY_CHECKED : boolean := describes_a_memory;

    function filled return word_type is
        variable word : word_type;
    begin
        for k in 0 to BYTES_PER_WORD - 1 loop
            word(8 * k + 7 downto 8 * k) := FILL;
        end loop;
        return word;
    end function;
    constant FILL_WORDS : word_type := filled;

    -- The lane of a word that holds its k-th byte in address order.
    function lane(k : integer) return integer is
    begin
        if BIG_ENDIAN /= 0 then
            return BYTES_PER_WORD - 1 - k;
        end if;
        return k;
    end function;

    -- For each character: its value as a hexadecimal digit, SPACE for the
    -- whitespace that separates tokens, OTHER for anything else (a NUL, a
    -- comment's slash, a wide character's byte among them).
    constant SPACE : integer := 16;
    constant OTHER : integer := 17;
    type kinds_type is array (character) of integer range 0 to OTHER;
    function kinds return kinds_type is
        variable kind : kinds_type := (others => OTHER);
    begin
        for c in character'('0') to '9' loop
            kind(c) := character'pos(c) - character'pos('0');
        end loop;
        for c in character'('a') to 'f' loop
            kind(c) := character'pos(c) - character'pos('a') + 10;
        end loop;
        for c in character'('A') to 'F' loop
            kind(c) := character'pos(c) - character'pos('A') + 10;
        end loop;
        kind(' ') := SPACE;
        kind(HT) := SPACE;
        kind(LF) := SPACE;
        kind(VT) := SPACE;
        kind(FF) := SPACE;
        kind(CR) := SPACE;
        return kind;
    end function;
    constant KIND : kinds_type := kinds;

    type bytes_type is array (0 to 255) of std_logic_vector(7 downto 0);
    function byte_values return bytes_type is
        variable value : bytes_type;
    begin
        for i in value'range loop
            value(i) := std_logic_vector(to_unsigned(i, 8));
        end loop;
        return value;
    end function;
    constant BYTE_VALUE : bytes_type := byte_values;

    -- Where the next token of an image goes: its address, and whether that
    -- is in the memory and where.
    type place_type is record
        address : address_type;
        inside : boolean;
        word, byte : natural;
    end record;

    function place_at(at : address_type) return place_type is
        constant FROM_BASE : address_type := at - unsigned(BASE);
        variable place : place_type := (at, resize(FROM_BASE, 34) < WIDE_BYTES, 0, 0);
    begin
        if place.inside then
            -- Below 2^31: a word index is a VHDL integer.
            place.word := to_integer(shift_right(FROM_BASE, LANE_BITS));
            place.byte := to_integer(FROM_BASE(2 downto 0)) mod BYTES_PER_WORD;
        end if;
        return place;
    end function;

    function token_address(place : place_type) return address_type is
    begin
        if place.inside then
            return unsigned(BASE) + shift_left(to_unsigned(place.word, 32), LANE_BITS) + to_unsigned(place.byte, 32);
        end if;
        return place.address;
    end function;

    -- The memory as the image sets it. The image: whitespace-separated tokens
    -- of one or two hexadecimal digits, each one byte at the next address,
    -- and address lines, "@" and right after it one to eight hexadecimal
    -- digits, which set the address. The first token goes to BASE. The first
    -- fault stops the elaboration, naming the file and the byte address, or
    -- for a file that is no image the offset of its first byte that can't be
    -- read. A directory opens as a file that holds nothing, and is no image:
    -- a path that names one reaches its entry ".". The memory is made on the
    -- heap: GHDL's stack can't hold a large one.
    type words_access is access words_type;
    impure function read_image(file image_file : text; path : string) return words_type is
        variable memory : words_access := new words_type(0 to WORDS - 1);
        variable text_line : line;
        variable offset : natural := 0; -- of the line in the file
        variable i, digits, value : natural;
        variable k : integer;
        variable awaiting_address : boolean := false; -- right after an "@"
        variable whole : boolean;
        variable place : place_type; -- of the next token
        variable at : address_type; -- of an address line
        variable at_sign : natural; -- its offset in the file
        file directory_entry : text;
        variable status : file_open_status;
    begin
        for n in memory'range loop
            memory(n) := FILL_WORDS;
        end loop;
        place := place_at(unsigned(BASE));
        if endfile(image_file) then
            file_open(status, directory_entry, path & "/.", read_mode);
            assert status /= open_ok
                report "hexloom_memory: " & path & " is no hexloom image: it can't be read past byte 0"
                severity failure;
        end if;
        while not endfile(image_file) loop
            readline(image_file, text_line);
            -- A line as hexloom writes it, 16 tokens of two digits each
            -- followed by a blank, that fills whole words of the memory: taken
            -- at once, which is most of an image and the fast way.
            whole := place.inside and place.byte = 0 and not awaiting_address and text_line'length = 48 and
                     WORDS - place.word >= 16 / BYTES_PER_WORD;
            i := 1;
            while whole and i < 48 loop
                whole := KIND(text_line(i)) < 16 and KIND(text_line(i + 1)) < 16 and KIND(text_line(i + 2)) = SPACE;
                i := i + 3;
            end loop;
            -- Either way the line is taken from its first character.
            i := 1;
            if whole then
                while i < 48 loop
                    k := lane(place.byte);
                    memory(place.word)(8 * k + 7 downto 8 * k) :=
                        BYTE_VALUE(KIND(text_line(i)) * 16 + KIND(text_line(i + 1)));
                    if place.byte = BYTES_PER_WORD - 1 then
                        place.byte := 0;
                        place.word := place.word + 1;
                    else
                        place.byte := place.byte + 1;
                    end if;
                    i := i + 3;
                end loop;
                if place.word = WORDS then
                    place := place_at(END_ADDRESS);
                end if;
            end if;
            while not whole and i <= text_line'length loop
                k := KIND(text_line(i));
                if k = SPACE then
                    i := i + 1;
                elsif awaiting_address and k < 16 then
                    at := (others => '0');
                    digits := 0;
                    while i <= text_line'length and KIND(text_line(i)) < 16 loop
                        at := shift_left(at, 4) + to_unsigned(KIND(text_line(i)), 4);
                        digits := digits + 1;
                        i := i + 1;
                    end loop;
                    if digits > 8 then
                        report "hexloom_memory: " & path & " is no hexloom image: the address at byte " &
                               decimal(at_sign) & " has more than eight digits"
                            severity failure;
                        return memory.all;
                    end if;
                    awaiting_address := false;
                    place := place_at(at);
                elsif text_line(i) = '@' and not awaiting_address then
                    at_sign := offset + i - 1;
                    i := i + 1;
                    if i > text_line'length or KIND(text_line(i)) = SPACE then
                        report "hexloom_memory: " & path & " is no hexloom image: the @ at byte " &
                               decimal(at_sign) & " has no address right after it"
                            severity failure;
                        return memory.all;
                    end if;
                    awaiting_address := true;
                elsif k < 16 then
                    value := 0;
                    digits := 0;
                    while i <= text_line'length and KIND(text_line(i)) < 16 loop
                        value := (value mod 256) * 16 + KIND(text_line(i));
                        digits := digits + 1;
                        i := i + 1;
                    end loop;
                    assert digits <= 2
                        report "hexloom_memory: " & path & " is no hexloom image: its token for address " &
                               hex(token_address(place)) & " has more than two digits"
                        severity failure;
                    if digits > 2 then
                        return memory.all;
                    end if;
                    if place.inside then
                        k := lane(place.byte);
                        memory(place.word)(8 * k + 7 downto 8 * k) := BYTE_VALUE(value);
                        if place.byte = BYTES_PER_WORD - 1 then
                            place.byte := 0;
                            place.word := place.word + 1;
                            if place.word = WORDS then
                                place := place_at(END_ADDRESS);
                            end if;
                        else
                            place.byte := place.byte + 1;
                        end if;
                    else
                        assert IGNORE_OUTSIDE /= 0
                            report "hexloom_memory: " & path & " sets address " & hex(place.address) &
                                   ", outside the memory " & hex(unsigned(BASE)) & " to " & hex(LAST_ADDRESS)
                            severity failure;
                        if IGNORE_OUTSIDE = 0 then
                            return memory.all;
                        end if;
                        place := place_at(place.address + 1);
                    end if;
                elsif text_line(i) = '/' and i < text_line'length and
                      (text_line(i + 1) = '/' or text_line(i + 1) = '*') then
                    -- $readmemh skips comments; no hexloom image holds one.
                    report "hexloom_memory: " & path & " is no hexloom image: a comment starts at byte " &
                           decimal(offset + i - 1)
                        severity failure;
                    return memory.all;
                else
                    report "hexloom_memory: " & path & " is no hexloom image: it can't be read past byte " &
                           decimal(offset + i - 1)
                        severity failure;
                    return memory.all;
                end if;
            end loop;
            offset := offset + text_line'length + 1;
        end loop;
        deallocate(text_line);
        return memory.all;
    end function;

    -- For synthesis tools, the image opened as it is declared.
    impure function synthesis_load return words_type is
        file image_file : text open read_mode is IMAGE;
    begin
        return read_image(image_file, IMAGE);
    end function;

    -- The memory's initial value: the image read into it. A simulator
    -- reports an image it can't open itself.
    impure function load return words_type is
        -- pragma translate_off
        file image_file : text;
        variable status : file_open_status;
        -- pragma translate_on
    begin
        -- pragma translate_off
        file_open(status, image_file, IMAGE, read_mode);
        assert status = open_ok report "hexloom_memory: cannot open the image " & IMAGE severity failure;
        return read_image(image_file, IMAGE);
        -- pragma translate_on
        return synthesis_load;
    end function;
begin
    process (clk, read_address)
        variable memory : words_type(0 to WORDS - 1) := load;
        variable read_register : word_type := (others => 'X');

        -- Each index beyond the memory is reported once.
        constant BEYOND : integer := larger(2 ** (ADDRESS_BITS - 1) - WORDS + 2 ** (ADDRESS_BITS - 1), 1);
        type reported_type is array (0 to BEYOND - 1) of boolean;
        variable reported : reported_type := (others => false);

        -- An index as a number; -1 for one with a bit that is neither 0 nor 1.
        function index_of(index : std_logic_vector) return integer is
            variable number : integer := 0;
        begin
            for n in index'range loop
                case to_x01(index(n)) is
                    when '0' => null;
                    when '1' => number := number + 2 ** n;
                    when others => return -1;
                end case;
            end loop;
            return number;
        end function;

        procedure check_beyond(index : integer; what : string) is
        begin
            if index >= WORDS and not reported(index - WORDS) then
                reported(index - WORDS) := true;
                report "hexloom_memory: " & what & " at word index " & decimal(index) & ", beyond the " &
                       decimal(WORDS) & " words of the memory"
                    severity error;
            end if;
        end procedure;

        impure function word_at(index : integer) return word_type is
        begin
            if index < 0 then
                return (others => 'X');
            elsif index >= WORDS then
                return FILL_WORDS;
            end if;
            return memory(index);
        end function;

        variable read_index, write_index : integer;
    begin
        read_index := index_of(read_address);
        if rising_edge(clk) then
            read_register := word_at(read_index);
            if READ_LATENCY = 1 then
                check_beyond(read_index, "read");
            end if;
            if write_bytes /= (write_bytes'range => '0') then
                write_index := index_of(write_address);
                if write_index >= 0 and write_index < WORDS then
                    for k in 0 to BYTES_PER_WORD - 1 loop
                        if to_x01(write_bytes(k)) = '1' then
                            memory(write_index)(8 * k + 7 downto 8 * k) := write_data(8 * k + 7 downto 8 * k);
                        end if;
                    end loop;
                end if;
                check_beyond(write_index, "write");
            end if;
        end if;
        if READ_LATENCY = 0 then
            -- pragma translate_off
            if read_address'event then
                check_beyond(read_index, "read");
            end if;
            -- pragma translate_on
            read_data <= word_at(read_index);
        else
            read_data <= read_register;
        end if;
    end process;
end architecture;
