;;; lsp_emacs_test.el --- lsp-mode drives QuorLsp in batch mode  -*- lexical-binding: t -*-
;;
;; emacs --batch -Q -l lsp_emacs_test.el SERVER RULES FILE OUT
;;
;; Opens FILE (a copy of a C-like file, in a folder of its own) under
;; lsp-mode with QuorLsp as its server, waits for the semantic tokens, makes
;; edits as a user types them (with characters beyond the BMP), waits for
;; the tokens again after each, and writes to OUT one JSON object a step:
;; the buffer's text, the token array lsp-mode holds (after it applied the
;; delta answers itself), and the face lsp-mode put on the first character
;; of each token. lsp_emacs_test.py compares them with the scanner's tokens.

(require 'package)
;; Debian's elpa-* packages, which -Q does not load.
(add-to-list 'package-directory-list "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(require 'lsp-mode)
(require 'lsp-semantic-tokens)
(require 'json)

(defvar quor-args (last command-line-args 4))
(defvar quor-server (nth 0 quor-args))
(defvar quor-rules (nth 1 quor-args))
(defvar quor-file (nth 2 quor-args))
(defvar quor-out (nth 3 quor-args))

(setq lsp-session-file (expand-file-name "session" (make-temp-file "quor-lsp" t))
      lsp-enable-snippet nil
      lsp-semantic-tokens-enable t
      lsp-enable-file-watchers nil
      lsp-headerline-breadcrumb-enable nil
      lsp-modeline-code-actions-enable nil
      lsp-modeline-diagnostics-enable nil
      lsp-enable-on-type-formatting nil
      lsp-enable-indentation nil
      lsp-completion-enable nil
      lsp-idle-delay 0.05
      lsp-restart 'ignore
      lsp-keep-workspace-alive nil
      lsp-auto-guess-root nil
      lsp-diagnostics-provider :none
      lsp-log-io nil)

(lsp-register-client
 (make-lsp-client
  :new-connection (lsp-stdio-connection
                   (lambda () (list quor-server "--rules" (concat "c=" quor-rules) "--pattern" "c=*.c")))
  :activation-fn (lsp-activate-on "c")
  :major-modes '(c-mode)
  :server-id 'quor-lsp))

(defun quor-wait (what pred)
  "Wait up to 20 s for PRED, running timers and reading the server."
  (let ((deadline (+ (float-time) 20)))
    (while (and (not (funcall pred)) (< (float-time) deadline))
      (accept-process-output nil 0.02)
      (timer-event-handler-wrapper))
    (unless (funcall pred)
      (message "quor: timed out waiting for %s" what)
      (kill-emacs 1))))

(defun timer-event-handler-wrapper ()
  "Run the idle timers due, as the command loop does when Emacs is idle."
  (dolist (timer (copy-sequence timer-idle-list))
    (timer-event-handler timer)))

(defun quor-tokens-fresh ()
  (let ((c lsp--semantic-tokens-cache))
    (and c (plist-get c :response)
         (equal (plist-get c :_documentVersion) lsp--cur-version)
         (not (plist-get c :_ranged)))))

(defvar quor-steps nil)

(defun quor-record ()
  (font-lock-flush)
  (font-lock-ensure)
  (let* ((data (lsp-get (plist-get lsp--semantic-tokens-cache :response) :data))
         (faces nil)
         (line 0) (col 0))
    ;; The face at the start of each token lsp-mode holds.
    (save-excursion
      (let ((i 0))
        (while (< i (length data))
          (let ((dl (aref data i)) (ds (aref data (1+ i))))
            (setq col (if (= dl 0) (+ col ds) ds))
            (setq line (+ line dl))
            (goto-char (point-min))
            (forward-line line)
            (let ((units 0))
              (while (< units col)
                (setq units (+ units (if (> (char-after) #xFFFF) 2 1)))
                (forward-char 1)))
            (let ((f (get-text-property (point) 'face)))
              (push (format "%s" (if (listp f) (car f) f)) faces)))
          (setq i (+ i 5)))))
    (push `((text . ,(buffer-substring-no-properties (point-min) (point-max)))
            (data . ,(append data nil))
            (faces . ,(vconcat (nreverse faces))))
          quor-steps)))

(defvar quor-answers nil "The kind of each delta answer lsp-mode took in.")
(advice-add 'lsp--semantic-tokens-ingest-full/delta-response :before
            (lambda (response)
              (push (if (lsp-get response :edits) "edits" "full") quor-answers)))

;; After a change lsp-mode asks for tokens from its change hook, run from
;; an idle timer; batch Emacs is never idle, so quor-wait runs the idle
;; timers itself, and the hook's function is called when no answer for
;; the buffer's version has come yet (a request it makes cancels the last).
(defun quor-step (edit)
  (funcall edit)
  (let ((asked 0.0))
    (quor-wait "tokens after an edit"
               (lambda ()
                 (when (and (not (quor-tokens-fresh)) (> (- (float-time) asked) 0.25))
                   (setq asked (float-time))
                   (lsp-semantic-tokens--request-update))
                 (quor-tokens-fresh))))
  (quor-record))

(find-file quor-file)
(lsp-workspace-folders-add (file-name-directory quor-file))
(font-lock-mode 1)
(lsp)
(quor-wait "the server" (lambda () (lsp-workspaces)))
(quor-wait "the first tokens" #'quor-tokens-fresh)
(quor-record)
(message "quor: first tokens in, %s requests" (if (lsp-feature? "textDocument/semanticTokensFull/Delta") "delta" "full"))

(quor-step (lambda () (goto-char (point-min)) (forward-line 3) (insert "int added = 42; /* 😀 */\n")))
(quor-step (lambda () (goto-char (point-min)) (search-forward "main") (insert "_𝄞x")))
(quor-step (lambda () (goto-char (point-min)) (search-forward "return") (backward-delete-char 3)))
(quor-step (lambda () (goto-char (point-min)) (forward-line 1) (insert "/* opens\n")))
(quor-step (lambda () (goto-char (point-max)) (insert "*/ char é = 'x';\n")))
(quor-step (lambda () (goto-char (point-min)) (insert "x")))

(with-temp-file quor-out
  (insert (json-encode `((answers . ,(vconcat (nreverse quor-answers))) (steps . ,(vconcat (nreverse quor-steps)))))))
(set-buffer-modified-p nil)
(kill-emacs 0)
